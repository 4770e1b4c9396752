# usage: tclsh check.tcl <drawn.txt> <version>
# Reads what the GUI plugin reported for each patch window and prints one line
# "<patch>: <kind>: <what>" per fault, where kind is one of
#   overlap        two boxes (objects, messages, comments, number boxes, GUI
#                  objects, labels) drawn over each other
#   outside        a box that reaches past the window's edge
#   crossing       a cord drawn across a box it does not connect
#   marker         a comment showing its width marker (", f 60") as words
#   broken         a comment broken by a ';' or showing an escaped ',' or ';'
#   footer         a help patch whose footer does not show the version as written
#   tall           a window taller than 800 px (a laptop's screen at Pd's default font)
# Exits 1 when there is any fault, 2 when the report is missing or empty.

lassign $argv report version
if {![file exists $report]} {puts "no report: $report"; exit 2}
set f [open $report]
fconfigure $f -encoding utf-8
set windows {}
set buf ""
while {[gets $f line] >= 0} {
    append buf $line "\n"
    if {![info complete $buf]} continue
    set rec [string trimright $buf "\n"]
    set buf ""
    switch -- [lindex $rec 0] {
        window {
            lassign $rec - top name x0 y0 x1 y1
            lappend windows $top
            set wname($top) $name
            set wrect($top) [list $x0 $y0 $x1 $y1]
            set items($top) {}
        }
        item {
            lappend items([lindex $rec 1]) [lrange $rec 2 end]
        }
    }
}
close $f
if {[llength $windows] == 0} {puts "no windows in $report"; exit 2}

# The box an item belongs to, from the tags Pd gives it: text objects, messages,
# number boxes and comments are tagged after the object (".x<canvas>.t<object>"
# with a suffix for the rectangle, inlets and outlets); GUI objects carry
# "<object>OBJ" on every part but their label; labels are boxes of their own
# (so a label over something else is an overlap), belonging to their object.
proc box_of {tags type} {
    set first [lindex $tags 0]
    if {[lsearch -exact $tags cord] >= 0} {return [list cord $first]}
    # A graph (an array's, or a subpatch's on its parent) is a box of its own:
    # its frame is tagged "graph<id> graph", its inlets "graph<id>i<n> inlet".
    if {[regexp {^(graph[0-9a-f]+?)(i[0-9]+|o[0-9]+)?$} $first - id] && [string match graph* $first]} {
        if {[lsearch -exact $tags graph] >= 0 || [lsearch -regexp $tags {^(inlet|outlet)$}] >= 0} {
            return [list graph $id]
        }
    }
    if {[lsearch -exact $tags label] >= 0 || [regexp {\.l$} $first]} {
        regsub {(LABEL|\.l)$} $first "" owner
        return [list label $first $owner]
    }
    foreach t $tags {
        if {[regexp {^(.*)OBJ$} $t - id]} {return [list gui $id]}
    }
    if {[regexp {^(.*\.t[0-9a-f]+)(R|[io][0-9]+)?$} $first - id]} {
        set kind [lindex $tags 1]
        if {$kind eq "text" && $type eq "text"} {set kind comment}
        return [list $kind $id]
    }
    return [list other $first]
}

proc union {a b} {
    if {$a eq ""} {return $b}
    lassign $a ax0 ay0 ax1 ay1
    lassign $b bx0 by0 bx1 by1
    return [list [expr {min($ax0,$bx0)}] [expr {min($ay0,$by0)}] [expr {max($ax1,$bx1)}] [expr {max($ay1,$by1)}]]
}

proc contains {outer inner} {
    lassign $outer ox0 oy0 ox1 oy1
    lassign $inner ix0 iy0 ix1 iy1
    return [expr {$ix0 >= $ox0 && $iy0 >= $oy0 && $ix1 <= $ox1 && $iy1 <= $oy1}]
}

proc overlaps {a b} {
    lassign $a ax0 ay0 ax1 ay1
    lassign $b bx0 by0 bx1 by1
    return [expr {min($ax1,$bx1) > max($ax0,$bx0) && min($ay1,$by1) > max($ay0,$by0)}]
}

proc inside {p r {margin 0}} {
    lassign $p x y
    lassign $r x0 y0 x1 y1
    return [expr {$x >= $x0 - $margin && $x <= $x1 + $margin && $y >= $y0 - $margin && $y <= $y1 + $margin}]
}

# Does the segment p-q pass through the inside of rectangle r (shrunk by 2 px)?
proc crosses {p q r} {
    lassign $r x0 y0 x1 y1
    set x0 [expr {$x0 + 2}]; set y0 [expr {$y0 + 2}]
    set x1 [expr {$x1 - 2}]; set y1 [expr {$y1 - 2}]
    if {$x1 <= $x0 || $y1 <= $y0} {return 0}
    lassign $p px py
    lassign $q qx qy
    # Liang-Barsky clipping of the segment against the rectangle.
    set t0 0.0; set t1 1.0
    set dx [expr {$qx - $px}]; set dy [expr {$qy - $py}]
    foreach {pp qq} [list [expr {-$dx}] [expr {$px - $x0}] $dx [expr {$x1 - $px}] \
                         [expr {-$dy}] [expr {$py - $y0}] $dy [expr {$y1 - $py}]] {
        if {$pp == 0} {
            if {$qq < 0} {return 0}
        } else {
            set t [expr {double($qq) / $pp}]
            if {$pp < 0} {
                if {$t > $t1} {return 0}
                if {$t > $t0} {set t0 $t}
            } else {
                if {$t < $t0} {return 0}
                if {$t < $t1} {set t1 $t}
            }
        }
    }
    return [expr {$t1 - $t0 > 1e-6}]
}

proc short {text {where ""}} {
    set s [string map {"\n" " "} $text]
    if {[string trim $s] eq ""} {return "the unlabelled object at [lrange $where 0 1]"}
    if {[string length $s] > 50} {set s "[string range $s 0 46]..."}
    return "\"$s\""
}

set faults 0
proc fault {name kind what} {
    global faults
    incr faults
    # "dir/patch.pd" or, for a subpatch, "dir/patch.pd/sub": without the dir.
    regsub {^.*/([^/]+\.pd(/[^/]*)?)$} $name {\1} short
    puts "$short: $kind: $what"
}

set vre [string map {. \\.} $version]
foreach top $windows {
    set name $wname($top)
    array unset bbox
    array unset label
    array unset kindof
    array unset owner
    set order {}
    set cords {}
    set comments {}
    foreach it $items($top) {
        lassign $it id type tags bb coords state text
        if {$bb eq "" || $state eq "hidden"} continue
        set b [box_of $tags $type]
        set kind [lindex $b 0]
        set key [lindex $b 1]
        if {$kind eq "cord"} {lappend cords [list $coords $bb]; continue}
        if {$kind eq "other"} continue
        if {$type eq "text" && [string trim $text] eq ""} continue
        if {$kind eq "label"} {set owner($key) [lindex $b 2]}
        if {![info exists bbox($key)]} {
            lappend order $key
            set bbox($key) ""
            set label($key) ""
        }
        set kindof($key) $kind
        set bbox($key) [union $bbox($key) $bb]
        if {$type eq "text"} {append label($key) $text}
        if {$kind eq "comment"} {lappend comments $text}
    }
    # A number box's label is tagged apart from its box: it belongs to the
    # number box it touches.
    foreach k $order {
        if {$kindof($k) ne "label" || ([info exists owner($k)] && [info exists bbox($owner($k))])} continue
        lassign $bbox($k) x0 y0 x1 y1
        set near [list [expr {$x0 - 3}] [expr {$y0 - 3}] [expr {$x1 + 3}] [expr {$y1 + 3}]]
        foreach a $order {
            if {$kindof($a) eq "atom" && [overlaps $near $bbox($a)]} {set owner($k) $a; break}
        }
    }
    # Overlapping boxes; a label may sit on its own object.
    set n [llength $order]
    for {set i 0} {$i < $n} {incr i} {
        set a [lindex $order $i]
        for {set j [expr {$i + 1}]} {$j < $n} {incr j} {
            set b [lindex $order $j]
            if {[info exists owner($a)] && $owner($a) eq $b} continue
            if {[info exists owner($b)] && $owner($b) eq $a} continue
            # What a subpatch shows on its parent (GUI objects and their
            # labels) lies inside its graph.
            if {$kindof($a) eq "graph" && $kindof($b) in {gui atom label} && [contains $bbox($a) $bbox($b)]} continue
            if {$kindof($b) eq "graph" && $kindof($a) in {gui atom label} && [contains $bbox($b) $bbox($a)]} continue
            if {[overlaps $bbox($a) $bbox($b)]} {
                fault $name overlap "[short $label($a) $bbox($a)] and [short $label($b) $bbox($b)]"
            }
        }
    }
    # A window that fits a laptop's screen.
    lassign $wrect($top) wx0 wy0 wx1 wy1
    if {$wy1 - $wy0 > 800} {
        fault $name tall "[expr {$wy1 - $wy0}] px high, more than 800"
    }
    # Everything inside the window.
    foreach k $order {
        lassign $bbox($k) x0 y0 x1 y1
        lassign $wrect($top) wx0 wy0 wx1 wy1
        if {$x0 < $wx0 || $y0 < $wy0 || $x1 > $wx1 || $y1 > $wy1} {
            fault $name outside "[short $label($k) $bbox($k)] at $bbox($k), window $wrect($top)"
        }
    }
    # Cords run between their two boxes and across no other.
    foreach c $cords {
        set pts [lindex $c 0]
        set p [lrange $pts 0 1]
        set q [lrange $pts end-1 end]
        foreach k $order {
            if {[inside $p $bbox($k) 3] || [inside $q $bbox($k) 3]} continue
            set hit 0
            foreach {x y} [lrange $pts 2 end] {
                if {[crosses $p [list $x $y] $bbox($k)]} {set hit 1; break}
                set p [list $x $y]
            }
            set p [lrange $pts 0 1]
            if {$hit} {fault $name crossing "a cord from $p to $q runs across [short $label($k) $bbox($k)]"}
        }
    }
    # Comments as written, not as file syntax.
    set footer 0
    foreach text $comments {
        set flat [string map {"\n" " "} $text]
        if {[regexp {,\s*f\s+[0-9]+\s*$} $flat] || [regexp {(^|\s),?\s*f\s+[0-9]+\s*,} $flat]} {
            fault $name marker [short $text]
        }
        if {[regexp {;\s*\S} $text] || [regexp {\\[,;$]} $text] || [regexp { [,;]} $text]} {
            fault $name broken [short $text]
        }
        if {[regexp -nocase {brisolde\s+v?([0-9][0-9.]*)} $flat - v] && $v ne $version} {
            fault $name footer "shows version $v, not $version: [short $text]"
        }
        if {[regexp "updated for brisolde (v)?$vre\\M" $flat]} {set footer 1}
    }
    if {[string match *-help.pd $name] && !$footer} {
        fault $name footer "no \"updated for brisolde $version\" comment"
    }
}
exit [expr {$faults > 0}]
