# Installs a package with Pd's package manager (the deken plugin) as a user
# does: Help > Find externals, then File > Install DEK file... in its window,
# the file chosen in the file dialog, with the plugin's SHA-256 check on and a
# fresh install folder set in its preferences. Loaded by Pd's GUI from the
# search path like any plugin, it does nothing unless BRISOLDE_DEKEN_OUT names
# a file. BRISOLDE_DEKEN_FILES lists the .dek files to install one after the
# other, BRISOLDE_DEKEN_INTO the install folder. It writes lines
#   deken <version of the plugin>
#   repaired <the SHA-256 implementation>   (see below)
#   dialog <text of every message box the plugin showed>
#   installed <folder of the file> <1 when the package's folder is there afterwards, else 0>
#   arch <platform> <1 when the plugin takes the package for that platform>
# for the platforms the last file names and the BRISOLDE_DEKEN_OTHERS, then
# quits pd. Message boxes are answered as a careful user would: abort on a
# checksum mismatch, yes or ok to everything else.

namespace eval ::brisolde_deken {
    variable out ""
    variable files {}
    variable into ""
    variable lines {}
    variable file ""
    variable tries 0
}

proc ::brisolde_deken::start {} {
    variable lines
    variable tries
    # The plugin registers itself under Help once loaded.
    if {![info exists ::deken::version] || [catch {.menubar.help index [_ "Find externals"]}]} {
        if {[incr tries] < 100} {after 100 ::brisolde_deken::start; return}
    }
    lappend lines "deken [expr {[info exists ::deken::version] ? $::deken::version : "none"}]"
    if {![info exists ::deken::version]} {finish; return}

    rename ::tk_messageBox ::brisolde_deken::tk_messageBox
    proc ::tk_messageBox {args} {
        set msg [dict get $args -message]
        lappend ::brisolde_deken::lines "dialog [string map {\n " "} $msg]"
        set type ok
        if {[dict exists $args -type]} {set type [dict get $args -type]}
        switch -- $type {
            abortretryignore {return abort}
            yesno - yesnocancel {return yes}
            retrycancel - okcancel {return cancel}
            default {return ok}
        }
    }
    proc ::tk_getOpenFile {args} {return $::brisolde_deken::file}

    # pd-deken 0.9.6 names the SHA-256 implementation it found in the body of
    # its check by the loop variable of its setup, which the check cannot
    # see: every check of a file fails to run and counts as passed. Bound to
    # the implementation found, the check runs as written.
    set body [info body ::deken::utilities::verify_sha256]
    if {[string first {${impl}} $body] >= 0 && [info exists ::impl]} {
        proc ::deken::utilities::verify_sha256 {url pkgfile} [string map [list {${impl}} $::impl] $body]
        lappend lines "repaired $::impl"
    }

    # The preferences: a fresh folder, checksums verified, nothing else asked.
    set ::deken::installpath $::brisolde_deken::into
    set ::deken::verify_sha256 1
    set ::deken::remove_on_install 1
    set ::deken::add_to_path 0
    set ::deken::show_readme 0

    .menubar.help invoke [.menubar.help index [_ "Find externals"]]
    after 200 ::brisolde_deken::install
}

proc ::brisolde_deken::install {} {
    variable files
    variable file
    variable into
    variable lines
    if {[llength $files] == 0} {
        archs
        return
    }
    set file [lindex $files 0]
    set files [lrange $files 1 end]
    set menu ${::deken::winid}_menu.file
    $menu invoke [$menu index [_ "Install DEK file..."]]
    set name [lindex [::deken::utilities::parse_filename [file tail $file]] 0]
    lappend lines "installed [file tail [file dirname $file]] [file isdirectory [file join $into $name]]"
    after 200 ::brisolde_deken::install
}

# The plugin's own test for a package against a platform (the one it shows
# packages for): every platform the file names, and some it does not.
proc ::brisolde_deken::archs {} {
    variable file
    variable lines
    set archs [lindex [::deken::utilities::parse_filename [file tail $file]] 2]
    set others {}
    if {[info exists ::env(BRISOLDE_DEKEN_OTHERS)]} {set others $::env(BRISOLDE_DEKEN_OTHERS)}
    set ::deken::searchtype libraries
    foreach platform [concat $archs $others] {
        set ::deken::userplatform $platform
        lappend lines "arch $platform [::deken::architecture_match $archs]"
    }
    set ::deken::userplatform ""
    finish
}

proc ::brisolde_deken::finish {} {
    variable out
    variable lines
    set f [open $out.part w]
    fconfigure $f -encoding utf-8
    foreach l $lines {puts $f $l}
    close $f
    file rename -force $out.part $out
    pdsend "pd quit"
}

if {[info exists ::env(BRISOLDE_DEKEN_OUT)] && $::env(BRISOLDE_DEKEN_OUT) ne ""} {
    set ::brisolde_deken::out $::env(BRISOLDE_DEKEN_OUT)
    set ::brisolde_deken::files $::env(BRISOLDE_DEKEN_FILES)
    set ::brisolde_deken::into $::env(BRISOLDE_DEKEN_INTO)
    after 500 ::brisolde_deken::start
}
