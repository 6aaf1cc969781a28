# Runs the machine fast to well after C-BIOS has started the cartridge (about
# 4.3 s after power-on) and the viewer has filled VRAM, then at real speed,
# so that frames are drawn, for the last few tenths, and takes a screenshot
# of both fields at full resolution to the file named by the env variable
# KIV_SCREENSHOT. Gamma 1.0 spreads the levels as the screen model does.
# The script's own names stay in a namespace: openMSX's settings are global
# Tcl variables.
namespace eval kivtest {
    variable shot $::env(KIV_SCREENSHOT)
    set ::gamma 1.0
    set ::throttle off
    after time 6.8 { set ::throttle on }
    after time 7.2 { screenshot -raw -doublesize $::kivtest::shot; exit }
}
