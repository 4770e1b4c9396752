# Reports what Pd's GUI drew. Loaded by the GUI from the search path like any
# plugin, it does nothing unless BRISOLDE_DRAWN_OUT names a file. Then it waits
# until BRISOLDE_DRAWN_COUNT patch windows are mapped and makes one round trip
# through pd: it asks pd to show a window that is shown already, and pd answers
# "pdtk_canvas_raise" after everything it drew for the windows before (nothing
# else changes: DSP stays off). Then it writes for every window the canvas size
# and every canvas item: type, tags, bounding box, coordinates and text. With
# BRISOLDE_DRAWN_SHOTS naming a folder it also saves a picture of each window
# there (ImageMagick's import). Then it quits pd.

namespace eval ::brisolde_drawn {
    variable out ""
    variable count 0
    variable shots ""
    variable probing ""
    variable done 0
}

proc ::brisolde_drawn::windows {} {
    set w {}
    foreach top [winfo children .] {
        if {[winfo class $top] eq "PatchWindow" && [info exists ::loaded($top)] && $::loaded($top)} {
            lappend w $top
        }
    }
    return $w
}

proc ::brisolde_drawn::wait {} {
    variable count
    variable probing
    set w [windows]
    if {[llength $w] >= $count} {
        set probing [lindex $w end]
        pdsend "$probing vis 1"
    } else {
        after 100 ::brisolde_drawn::wait
    }
}

proc ::brisolde_drawn::raised {top} {
    variable probing
    if {$probing ne "" && $top eq $probing} {
        set probing ""
        after idle ::brisolde_drawn::report
    }
}

proc ::brisolde_drawn::report {} {
    variable out
    variable shots
    variable done
    if {$done} return
    set done 1
    update
    set f [open $out.part w]
    fconfigure $f -encoding utf-8
    foreach top [windows] {
        set c $top.c
        set name ""
        if {[info exists ::pdtk_canvas::window_fullname($top)]} {
            set name $::pdtk_canvas::window_fullname($top)
        }
        # A subpatch is named after the patch it is in: "patch.pd/sub".
        if {[info exists ::parentwindows($top)] && [llength $::parentwindows($top)] > 0} {
            set root [lindex $::parentwindows($top) end]
            if {[info exists ::pdtk_canvas::window_fullname($root)]} {
                set name "$::pdtk_canvas::window_fullname($root)/[file tail $name]"
            }
        }
        set x0 [$c canvasx 0]
        set y0 [$c canvasy 0]
        puts $f [list window $top $name [expr {$x0}] [expr {$y0}] \
                     [expr {$x0 + [winfo width $c]}] [expr {$y0 + [winfo height $c]}]]
        foreach id [$c find all] {
            set type [$c type $id]
            set text ""
            if {$type eq "text"} {set text [$c itemcget $id -text]}
            set state ""
            catch {set state [$c itemcget $id -state]}
            puts $f [list item $top $id $type [$c gettags $id] [$c bbox $id] [$c coords $id] $state $text]
        }
        if {$shots ne ""} {
            raise $top
            update
            set base [file rootname [file tail $name]]
            catch {exec import -window [winfo id $top] [file join $shots $base.png]} err
        }
    }
    close $f
    file rename -force $out.part $out
    pdsend "pd quit"
}

if {[info exists ::env(BRISOLDE_DRAWN_OUT)] && $::env(BRISOLDE_DRAWN_OUT) ne ""} {
    set ::brisolde_drawn::out $::env(BRISOLDE_DRAWN_OUT)
    set ::brisolde_drawn::count 1
    if {[info exists ::env(BRISOLDE_DRAWN_COUNT)]} {set ::brisolde_drawn::count $::env(BRISOLDE_DRAWN_COUNT)}
    if {[info exists ::env(BRISOLDE_DRAWN_SHOTS)]} {set ::brisolde_drawn::shots $::env(BRISOLDE_DRAWN_SHOTS)}
    trace add execution pdtk_canvas_raise enter {apply {{cmd op} {::brisolde_drawn::raised [lindex $cmd 1]}}}
    after 100 ::brisolde_drawn::wait
}
