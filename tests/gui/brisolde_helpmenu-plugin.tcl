# Chooses Help in the popup menu of every box of a patch, as a user does:
# a right-click on the box, then the menu's "Help" entry. Loaded by Pd's GUI
# from the search path like any plugin, it does nothing unless
# BRISOLDE_HELPMENU_OUT names a file. BRISOLDE_HELPMENU_PATCH names the file
# of the patch whose boxes it tries. For each box it writes a line
#   help <box text> <file of every patch window that opened, or NONE>
# then closes those windows again, and at the end quits pd. With
# BRISOLDE_HELPMENU_SHOTS naming a folder it first saves a picture of each
# such window there, named after the box (ImageMagick's import). It takes
# the patch windows from the drawing check's plugin (tests/drawn).

namespace eval ::brisolde_helpmenu {
    variable out ""
    variable shots ""
    variable patch ""
    variable top ""
    variable boxes {}
    variable before {}
    variable lines {}
    variable waited 0
}

proc ::brisolde_helpmenu::filename {t} {
    if {[info exists ::pdtk_canvas::window_fullname($t)]} {
        return $::pdtk_canvas::window_fullname($t)
    }
    return ""
}

# Waits for the patch's window and for its boxes to be drawn.
proc ::brisolde_helpmenu::start {} {
    variable patch
    variable top
    variable boxes
    foreach t [::brisolde_drawn::windows] {
        if {[file tail [filename $t]] eq $patch} {set top $t}
    }
    if {$top eq ""} {
        after 100 ::brisolde_helpmenu::start
        return
    }
    update
    # An object box is a rectangle and its text; the text is the box's text.
    set c $top.c
    foreach id [$c find all] {
        if {[$c type $id] eq "text" && [$c itemcget $id -text] ne ""} {
            lappend boxes [list [$c itemcget $id -text] [$c bbox $id]]
        }
    }
    if {[llength $boxes] == 0} {
        after 100 ::brisolde_helpmenu::start
        return
    }
    after 100 ::brisolde_helpmenu::next
}

# Right-clicks the next box in the middle of its text.
proc ::brisolde_helpmenu::next {} {
    variable top
    variable boxes
    variable before
    variable waited
    if {[llength $boxes] == 0} {
        finish
        return
    }
    lassign [lindex $boxes 0] text bbox
    lassign $bbox x1 y1 x2 y2
    set c $top.c
    set x [expr {int(($x1 + $x2) / 2 - [$c canvasx 0])}]
    set y [expr {int(($y1 + $y2) / 2 - [$c canvasy 0])}]
    set before [::brisolde_drawn::windows]
    set waited 0
    focus -force $c
    event generate $c <ButtonPress-3> -x $x -y $y
    event generate $c <ButtonRelease-3> -x $x -y $y
}

# Pd answered the right-click with its menu: choose "Help".
proc ::brisolde_helpmenu::popped {} {
    variable top
    set menu ""
    foreach m [list $top.popup .popup] {
        if {[winfo exists $m]} {set menu $m; break}
    }
    if {$menu eq ""} return
    set i [$menu index [_ "Help"]]
    $menu activate $i
    $menu invoke $i
    catch {tk::MenuUnpost $menu}
    catch {$menu unpost}
    after 100 ::brisolde_helpmenu::opened
}

# Collects the windows that the choice opened: once they stop appearing
# (or after five seconds with none), the box's line is written.
proc ::brisolde_helpmenu::opened {} {
    variable boxes
    variable before
    variable lines
    variable waited
    incr waited
    set new {}
    foreach t [::brisolde_drawn::windows] {
        if {[lsearch -exact $before $t] < 0} {lappend new $t}
    }
    if {[llength $new] == 0 && $waited < 50} {
        after 100 ::brisolde_helpmenu::opened
        return
    }
    if {[llength $new] > 0 && $waited < 3} {
        # a moment more for a second window
        after 100 ::brisolde_helpmenu::opened
        return
    }
    variable shots
    set files {}
    foreach t $new {
        lappend files [filename $t]
        if {$shots ne ""} {
            raise $t
            update
            set name [string map {~ _tilde} [lindex [lindex $boxes 0] 0]]
            catch {exec import -window [winfo id $t] [file join $shots help-from-$name.png]}
        }
    }
    if {[llength $files] == 0} {set files NONE}
    lappend lines [concat help [list [lindex [lindex $boxes 0] 0]] $files]
    foreach t $new {pdsend "$t menuclose 0"}
    set boxes [lrange $boxes 1 end]
    after 200 ::brisolde_helpmenu::next
}

proc ::brisolde_helpmenu::finish {} {
    variable out
    variable lines
    set f [open $out.part w]
    foreach l $lines {puts $f $l}
    close $f
    file rename -force $out.part $out
    pdsend "pd quit"
}

if {[info exists ::env(BRISOLDE_HELPMENU_OUT)] && $::env(BRISOLDE_HELPMENU_OUT) ne ""} {
    set ::brisolde_helpmenu::out $::env(BRISOLDE_HELPMENU_OUT)
    set ::brisolde_helpmenu::patch $::env(BRISOLDE_HELPMENU_PATCH)
    if {[info exists ::env(BRISOLDE_HELPMENU_SHOTS)]} {set ::brisolde_helpmenu::shots $::env(BRISOLDE_HELPMENU_SHOTS)}
    trace add execution ::pdtk_canvas::pdtk_canvas_popup leave \
        {apply {{args} {after idle ::brisolde_helpmenu::popped}}}
    after 100 ::brisolde_helpmenu::start
}
