; A stand-in for a loader (a flash cartridge's menu, a ROM loader) that
; starts another cartridge the way the careless ones do: from slot 1, it
; leaves the VDP with R#13 = F1h and half a register write in its port
; latch, the stack at C200h, interrupts off in mode 2 with I = 40h (their
; vectors in the started cartridge's bytes: any interrupt goes astray),
; then puts page 1 in slot 2 and jumps to the start address of the
; cartridge there. It also leaves a screen position as SET ADJUST would,
; 0Fh in the BIOS's copy of R#18 (RG18SAV): one pixel of 256 to the right.
; On an MSX2 it leaves the command engine busy too: a logical fill (LMMV)
; of all 128 KB in screen 7's colour 7, which takes about a second, with
; R#25's CMD bit set, with which a V9958 goes on with a command in any
; screen mode (the V9938 has no R#25).
            org 4000h
            db "AB"
            dw start
            dw 0, 0, 0, 0, 0, 0
start:      di
            im 2
            ld a,40h
            ld i,a
            ld a,(002Dh)          ; the MSX version: 0 for an MSX1
            or a
            jr z,no_command
            ld hl,fill
            ld b,fill_end - fill
            ld c,99h
            otir                  ; 23 cycles apart: 6 us at 3.58 MHz
            ld hl,fill_args
            ld b,fill_args_end - fill_args
            ld c,9Bh
            otir
no_command: ld a,0F1h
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
; Screen 7 (R#0 = 0Ah, R#1 = 40h), R#25 = 40h (CMD), then R#17 = 36 with
; auto-increment.
fill:       db 0Ah, 80h, 40h, 81h, 40h, 99h, 36, 91h
fill_end:
; R#36-R#46: from 0,0, 512 x 512 (both pages), colour 77h, LMMV.
fill_args:  db 0, 0, 0, 0, 0, 2, 0, 2, 77h, 0, 80h
fill_args_end:
            ds 8000h - $, 0FFh
