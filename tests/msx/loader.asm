; A stand-in for a loader (a flash cartridge's menu, a ROM loader) that
; starts another cartridge the way the careless ones do: from slot 1, it
; leaves the VDP with R#13 = F1h and half a register write in its port
; latch, the stack at C200h and interrupts off, then puts page 1 in slot 2
; and jumps to the start address of the cartridge there. It also leaves a
; screen position as SET ADJUST would, 0Fh in the BIOS's copy of R#18
; (RG18SAV): one pixel of 256 to the right.
            org 4000h
            db "AB"
            dw start
            dw 0, 0, 0, 0, 0, 0
start:      di
            ld a,0F1h
            out (99h),a
            ld a,8Dh
            out (99h),a           ; R#13 = F1h
            ld a,5
            out (99h),a           ; half a pair, never finished
            ld a,0Fh
            ld (0FFF1h),a         ; RG18SAV
            ld sp,0C200h
            ld hl,jump
            ld de,0C000h
            ld bc,jump_end - jump
            ldir
            jp 0C000h
; Run from RAM at C000h: page 1 to slot 2, then its cartridge's start.
jump:       in a,(0A8h)
            and 0F3h
            or 08h
            out (0A8h),a
            ld hl,(4002h)
            jp (hl)
jump_end:
            ds 8000h - $, 0FFh
