# Runs the viewer cartridge through a list of steps, from the env variable
# KIV_STEPS (a Tcl list), and logs what it saw to the file KIV_LOG, a line
# each:
#
#   shot FILE       waits until the viewer shows a picture anew (it turns the
#                   display on with interlace set, which the BIOS never sets:
#                   a false-to-true change since the last step, looked for
#                   every 2 ms), lets 0.4 s pass at real speed so that frames
#                   are drawn, then takes a double-size screenshot of both
#                   fields to FILE and logs "shot FILE at T r9 R frame F z80
#                   HZ": the time it was shown, VDP register 9, the measured
#                   length of a frame (field) in seconds, from the chip's
#                   frame count and the starts of the first and last frames
#                   of those 0.4 s, the Z80's clock in Hz, and "key K", the
#                   time of the last key press before it (-1: none)
#   now FILE        the same screenshot and line, without waiting: the
#                   screen as it is (0.4 s at real speed first)
#   key ROW MASK ?HOLD?
#                   presses keys of the keyboard matrix for HOLD seconds
#                   (0.1 unless given); logs "key T", the time of the press
#   wait SECONDS    lets emulated time pass
#   frames ROW MASK PREFIX N
#                   presses the keys as above, waits until the VRAM data port
#                   has taken two pixel planes (2 x 54272 bytes) since, then
#                   takes a screenshot at each of the next N frames, at a
#                   tenth of real speed so that each is drawn; logs "frame
#                   FILE" for each (PREFIX0.png, PREFIX1.png, ...), and
#                   "display_on Y" for each write that turns the display on
#                   meanwhile, with the display line the chip is at then
#   text AT         at AT seconds from power-on or later: logs "text R1
#                   JIFFY :ROWS", VDP register 1, the BIOS's count of the
#                   interrupts it served (JIFFY, FC9Eh) and the 24 rows of
#                   40 characters of the name table (at R#2 * 400h), each
#                   without its trailing spaces, the non-empty ones joined
#                   with "|"
#
# At the first step it logs "mapper FILE TYPE" for each cartridge (the
# devices named after a .rom file) with the mapper openMSX runs it with.
# KIV_SETUP holds Tcl run first (CPU speed and such); there,
# kivtest::watch_gaps SLOT records the emulated time of every write to the
# VDP's register and palette ports (99h, 9Ah, 9Bh) by code in primary slot
# SLOT (the cartridge's; C-BIOS's ROMs write too), and the end logs "gap SECONDS WRITES": the closest two and
# how many; kivtest::mirror_vram makes the machine's video RAM 64 KB seen
# at both halves, as with the 17th address line not decoded: every CPU
# write through port 98h lands at its address and at the one 10000h away
# (the address followed through the writes to port 99h, 14 bits, with R#14
# above them). The machine runs unthrottled between screenshots (about 25
# times real time). After the last step, or after 60 emulated seconds,
# openMSX ends. Gamma 1.0 spreads the levels as the screen model does. The
# script's own names stay in a namespace: openMSX's settings are global Tcl
# variables.
namespace eval kivtest {
    variable log [open $::env(KIV_LOG) w]
    variable steps $::env(KIV_STEPS)
    variable was_showing 0
    variable gap_last -1
    variable gap_min -1
    variable gap_writes 0
    variable watching 0
    variable vram_bytes 0
    variable vram_watch ""
    variable r1_watch ""
    variable control_last 0
    variable last_key -1

    proc note {line} {
        variable log
        puts $log $line
        flush $log
    }
    proc showing {} {
        expr {([debug read "VDP regs" 1] & 0x40) != 0 &&
              ([debug read "VDP regs" 9] & 0x0C) == 0x0C}
    }
    proc watch_gaps {slot} {
        variable watching 1
        variable cartridge_slot $slot
        foreach port {0x99 0x9A 0x9B} {
            debug set_watchpoint write_io $port {} kivtest::port_write
        }
    }
    proc mirror_vram {} {
        variable latch_full 0
        variable latch 0
        variable pointer 0
        debug set_watchpoint write_io 0x99 {} kivtest::mirror_control
        debug set_watchpoint read_io 0x99 {} {set kivtest::latch_full 0}
        debug set_watchpoint write_io 0x98 {} kivtest::mirror_data
        debug set_watchpoint read_io 0x98 {} kivtest::mirror_step
    }
    proc mirror_control {} {
        variable latch_full
        variable latch
        variable pointer
        if {!$latch_full} {
            set latch $::wp_last_value
            set latch_full 1
            return
        }
        set latch_full 0
        if {($::wp_last_value & 0x80) == 0} {
            set pointer [expr {$latch | (($::wp_last_value & 0x3F) << 8)}]
        }
    }
    proc mirror_data {} {
        variable pointer
        set address [expr {(([debug read "VDP regs" 14] & 7) << 14) | $pointer}]
        debug write "physical VRAM" [expr {$address ^ 0x10000}] $::wp_last_value
        mirror_step
    }
    proc mirror_step {} {
        variable pointer
        set pointer [expr {($pointer + 1) & 0x3FFF}]
    }
    proc port_write {} {
        variable gap_last
        variable gap_min
        variable gap_writes
        variable cartridge_slot
        if {[lindex [get_selected_slot [expr {[reg pc] >> 14}]] 0] != $cartridge_slot} return
        set now [machine_info time]
        if {$gap_last >= 0} {
            set gap [expr {$now - $gap_last}]
            if {$gap_min < 0 || $gap < $gap_min} { set gap_min $gap }
        }
        set gap_last $now
        incr gap_writes
    }
    proc finish {} {
        variable log
        variable watching
        variable gap_min
        variable gap_writes
        if {$watching} { note "gap $gap_min $gap_writes" }
        close $log
        exit
    }
    proc log_mappers {} {
        foreach device [machine_info device] {
            if {[string match *.rom $device]} {
                set info [machine_info device $device]
                if {[dict exists $info mappertype]} {
                    note "mapper $device [dict get $info mappertype]"
                }
            }
        }
    }
    proc next_step {} {
        variable steps
        if {[llength $steps] == 0} { finish; return }
        set step [lindex $steps 0]
        set steps [lrange $steps 1 end]
        switch -- [lindex $step 0] {
            shot { wait_shown [lindex $step 1] }
            now {
                set ::throttle on
                after time 0.4 [list kivtest::shot [lindex $step 1] [machine_info time] \
                                    [frame_start] [machine_info VDP_frame_count]]
            }
            key {
                set hold [expr {[llength $step] > 3 ? [lindex $step 3] : 0.1}]
                press [lindex $step 1] [lindex $step 2]
                after time $hold [list kivtest::key_up [lindex $step 1] [lindex $step 2] 1]
            }
            wait { after time [lindex $step 1] kivtest::next_step }
            frames {
                variable vram_bytes 0
                variable vram_watch [debug set_watchpoint write_io 0x98 {} kivtest::vram_byte]
                variable r1_watch [debug set_watchpoint write_io 0x99 {} kivtest::control_byte]
                press [lindex $step 1] [lindex $step 2]
                after time 0.1 [list kivtest::key_up [lindex $step 1] [lindex $step 2] 0]
                wait_loaded [lindex $step 3] [lindex $step 4]
            }
            text { wait_text [lindex $step 1] }
        }
    }
    proc press {row mask} {
        variable last_key
        keymatrixdown $row $mask
        set last_key [machine_info time]
        note "key $last_key"
    }
    proc key_up {row mask go_on} {
        keymatrixup $row $mask
        if {$go_on} next_step
    }
    # A write of R#1 with the display bit set: where the beam is then.
    proc control_byte {} {
        variable control_last
        if {$::wp_last_value == 0x81 && ($control_last & 0x40)} {
            note "display_on [machine_info VDP_msx_y_pos]"
        }
        set control_last $::wp_last_value
    }
    proc vram_byte {} {
        variable vram_bytes
        incr vram_bytes
    }
    proc wait_loaded {prefix count} {
        variable vram_bytes
        variable vram_watch
        if {$vram_bytes >= 2 * 54272} {
            debug remove_watchpoint $vram_watch
            set ::speed 10
            set ::throttle on
            after frame [list kivtest::frame_shot $prefix 0 $count]
        } else {
            after time 0.002 [list kivtest::wait_loaded $prefix $count]
        }
    }
    proc frame_shot {prefix i count} {
        screenshot -raw -doublesize $prefix$i.png
        note "frame $prefix$i.png"
        if {$i + 1 < $count} {
            after frame [list kivtest::frame_shot $prefix [expr {$i + 1}] $count]
        } else {
            variable r1_watch
            debug remove_watchpoint $r1_watch
            set ::speed 100
            set ::throttle off
            next_step
        }
    }
    proc wait_text {at} {
        if {[machine_info time] < $at} {
            after time 0.1 [list kivtest::wait_text $at]
            return
        }
        set base [expr {([debug read "VDP regs" 2] & 0x0F) * 0x400}]
        set rows {}
        for {set row 0} {$row < 24} {incr row} {
            set text ""
            for {set column 0} {$column < 40} {incr column} {
                append text [format %c [debug read VRAM [expr {$base + 40 * $row + $column}]]]
            }
            set text [string trimright $text]
            if {$text ne ""} { lappend rows $text }
        }
        set jiffy [expr {[peek 0xFC9E] + 256 * [peek 0xFC9F]}]
        note "text [debug read {VDP regs} 1] $jiffy :[join $rows |]"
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
            after time 0.002 [list kivtest::wait_shown $file]
        }
    }
    # When the frame (field) under way began: the chip counts its cycles
    # (6 a Z80 cycle of 3.58 MHz) from there.
    proc frame_start {} {
        expr {[machine_info time] - [machine_info VDP_cycle_in_frame] / (6 * 3579545.0)}
    }
    proc shot {file shown start frames} {
        variable was_showing
        set frame [expr {([frame_start] - $start) / ([machine_info VDP_frame_count] - $frames)}]
        screenshot -raw -doublesize $file
        variable last_key
        note "shot $file at $shown r9 [debug read {VDP regs} 9] frame $frame z80\
              [machine_info z80_freq] key $last_key"
        set was_showing [showing]
        set ::throttle off
        next_step
    }

    set ::gamma 1.0
    set ::throttle off
    eval $::env(KIV_SETUP)
    after time 60 kivtest::finish
    after time 1 {kivtest::log_mappers; kivtest::next_step}
}
