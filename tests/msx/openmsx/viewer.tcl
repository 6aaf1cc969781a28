# Runs the viewer cartridge through a list of steps, from the env variable
# KIV_STEPS (a Tcl list), and logs what it saw to the file KIV_LOG:
#
#   shot FILE       waits until the viewer shows a picture anew (it turns the
#                   display on with interlace set, which the BIOS never sets:
#                   a false-to-true change since the last step), lets 0.4 s
#                   pass at real speed so that frames are drawn, then takes a
#                   double-size screenshot of both fields to FILE and logs
#                   "shot FILE at T r9 R frame F": the time it was shown, VDP
#                   register 9 and the measured length of a frame (field) in
#                   seconds, from the chip's frame count and the starts of
#                   the first and last frames of those 0.4 s, and the Z80's
#                   clock in Hz ("... z80 HZ")
#   key ROW MASK    presses keys of the keyboard matrix for 0.1 s
#
# The machine runs unthrottled between screenshots (about 25 times real
# time); KIV_SETUP holds Tcl run first (CPU speed and such). After the last
# step, or after 60 emulated seconds, openMSX ends. Gamma 1.0 spreads the
# levels as the screen model does. The script's own names stay in a
# namespace: openMSX's settings are global Tcl variables.
namespace eval kivtest {
    variable log [open $::env(KIV_LOG) w]
    variable steps $::env(KIV_STEPS)
    variable was_showing 0

    proc showing {} {
        expr {([debug read "VDP regs" 1] & 0x40) != 0 &&
              ([debug read "VDP regs" 9] & 0x0C) == 0x0C}
    }
    proc finish {} {
        variable log
        close $log
        exit
    }
    proc next_step {} {
        variable steps
        if {[llength $steps] == 0} { finish; return }
        set step [lindex $steps 0]
        set steps [lrange $steps 1 end]
        switch -- [lindex $step 0] {
            shot { wait_shown [lindex $step 1] }
            key {
                keymatrixdown [lindex $step 1] [lindex $step 2]
                after time 0.1 [list kivtest::key_up [lindex $step 1] [lindex $step 2]]
            }
        }
    }
    proc key_up {row mask} {
        keymatrixup $row $mask
        next_step
    }
    proc wait_shown {file} {
        variable was_showing
        set now [showing]
        if {$now && !$was_showing} {
            set was_showing 1
            set ::throttle on
            after time 0.4 [list kivtest::shot $file [machine_info time] [frame_start] \
                                [machine_info VDP_frame_count]]
        } else {
            set was_showing $now
            after time 0.02 [list kivtest::wait_shown $file]
        }
    }
    # When the frame (field) under way began: the chip counts its cycles
    # (6 a Z80 cycle of 3.58 MHz) from there.
    proc frame_start {} {
        expr {[machine_info time] - [machine_info VDP_cycle_in_frame] / (6 * 3579545.0)}
    }
    proc shot {file shown start frames} {
        variable log
        variable was_showing
        set frame [expr {([frame_start] - $start) / ([machine_info VDP_frame_count] - $frames)}]
        screenshot -raw -doublesize $file
        puts $log "shot $file at $shown r9 [debug read {VDP regs} 9] frame $frame z80\
                   [machine_info z80_freq]"
        flush $log
        set was_showing [showing]
        set ::throttle off
        next_step
    }

    set ::gamma 1.0
    set ::throttle off
    eval $::env(KIV_SETUP)
    after time 60 kivtest::finish
    after time 1 kivtest::next_step
}
