; The KIV viewer: a 128 KB ASCII16 MegaROM cartridge that shows the KIV
; picture stored after it on an MSX2 (V9938) or later, in screen 7,
; interlaced, every line in its own palette.
;
; Cartridge layout (16 KB banks; bank 0 is at 4000h at power-on):
;
;   bank 0      this viewer, from 4000h ("AB" header, then the code)
;   banks 1-7   the KIV file, 111160 bytes from bank 1 offset 0, then FFh
;
; ASCII16: a write to 6000h-67FFh selects the bank at 4000h-7FFFh, a write
; to 7000h-77FFh the one at 8000h-BFFFh.
;
; The screen model this keeps (the preview draws the same):
;   - field 0 (even display lines) in VRAM page 0, field 1 in page 1, the
;     chip showing them in turn (interlace with even/odd page alternation);
;   - a field's 32-byte palette during the vertical blanking before it, so
;     that it is on screen for the field's lines 0 and 1;
;   - for each field line L from 2 on, its two change records written while
;     line L-1 is on screen: after the horizontal blanking that ends line
;     L-2 begins, and done well before line L begins. Line L-1 shows neither
;     slot, so nothing changes on screen before line L.
;
; Timing (NTSC, 228 Z80 cycles a line, M1 wait states counted): from the
; status read that sees the end of line L-2 to the next status read, 178
; cycles pass (126 of them the two records). The poll loop takes 33 cycles,
; so it sees an edge at most 33 cycles late and the next read comes at most
; 211 cycles after the edge, 17 before the next one; horizontal blanking
; then stays high for about 52 cycles more, so no line is ever missed. The
; records are done at most 186 cycles after the edge that ends line L-2,
; long before line L begins.

VDP_DATA    equ 98h
VDP_CTRL    equ 99h
VDP_PAL     equ 9Ah
VDP_REG     equ 9Bh        ; indirect register write, register set in R#17

RSLREG      equ 0138h
ENASLT      equ 0024h
EXPTBL      equ 0FCC1h     ; per primary slot, bit 7: expanded
SLTTBL      equ 0FCC5h     ; per primary slot, its secondary slot register

BANK_PAGE1  equ 6000h
BANK_PAGE2  equ 7000h

KIV         equ 8000h      ; bank 1 at page 2: the KIV file's first 16 KB
STREAM0     equ KIV + 32   ; palette stream of field 0
STREAM1     equ KIV + 1324 ; palette stream of field 1
PLANE0      equ 2616       ; offset in the KIV file of field 0's pixels
PLANE1      equ 56888      ; and of field 1's
PLANE_SIZE  equ 54272
FIELD_LINES equ 212

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ; Page 2 to this cartridge's slot, where its bank 1 (the start
            ; of the KIV file) will stand: the slot of page 1, in ENASLT's
            ; form F000SSPP.
            call RSLREG
            rrca
            rrca
            and 3
            ld e,a                ; primary slot
            ld d,0
            ld hl,EXPTBL
            add hl,de
            ld a,(hl)
            and 80h
            jr z,slot_found       ; not expanded
            ld hl,SLTTBL
            add hl,de
            ld a,(hl)
            and 0Ch               ; page 1's secondary slot
            or 80h
slot_found: or e
            ld h,80h
            call ENASLT
            di

            ; Screen 7, display off while VRAM is filled.
            ld hl,vdp_setup
            ld b,vdp_setup_end - vdp_setup
setup_loop: ld a,(hl)
            out (VDP_CTRL),a
            inc hl
            ld a,(hl)
            out (VDP_CTRL),a
            inc hl
            dec b
            dec b
            jr nz,setup_loop

            ; Both pixel planes into their VRAM pages.
            ld a,0
            ld de,PLANE0
            call copy_plane
            ld a,1
            ld de,PLANE1
            call copy_plane

            ; Bank 1 back at page 2 for the palette streams; display on.
            ld a,1
            ld (BANK_PAGE2),a
            ld a,40h
            out (VDP_CTRL),a
            ld a,81h
            out (VDP_CTRL),a
            ; S#2 for every status read from now on; R#17 at R#16 without
            ; increment, so that one write to port 9Bh selects a palette slot.
            ld a,2
            out (VDP_CTRL),a
            ld a,8Fh
            out (VDP_CTRL),a
            ld a,90h
            out (VDP_CTRL),a
            ld a,91h
            out (VDP_CTRL),a

; For ever, field by field.
frame:      ; During the active display, which field is on screen: the next
            ; one is the other.
wait_active:
            in a,(VDP_CTRL)
            and 40h
            jr nz,wait_active
            in a,(VDP_CTRL)
            and 02h
            ld hl,STREAM1
            jr z,field_known
            ld hl,STREAM0
field_known:
wait_blank: in a,(VDP_CTRL)
            and 40h
            jr z,wait_blank

            ; The field's whole palette, slot 0 first.
            xor a
            out (VDP_REG),a
            ld bc,32 * 256 + VDP_PAL
            otir

            ; The blanking ends during line -1; the first edge after that
            ; ends it, the next one ends line 0.
wait_lines: in a,(VDP_CTRL)
            and 40h
            jr nz,wait_lines
            call next_edge
            call next_edge
            ld c,VDP_PAL
            ld d,FIELD_LINES - 2
line_loop:  ; Here line L-2 has just ended: line L's two records.
            ld a,(hl)             ; 8
            out (VDP_REG),a       ; 12
            inc hl                ; 7
            outi                  ; 18
            outi                  ; 18
            ld a,(hl)             ; 8
            out (VDP_REG),a       ; 12
            inc hl                ; 7
            outi                  ; 18
            outi                  ; 18
            dec d                 ; 5
            jr z,frame            ; 8 when not taken
wait_edge:  in a,(VDP_CTRL)       ; 12
            and 20h               ; 8
            jr z,wait_edge        ; 13 taken, 8 not
            jp line_loop          ; 11

; Waits for the next rising edge of horizontal blanking.
next_edge:  in a,(VDP_CTRL)
            and 20h
            jr nz,next_edge
next_edge2: in a,(VDP_CTRL)
            and 20h
            jr z,next_edge2
            ret

; Copies a pixel plane (DE: offset in the KIV file) to VRAM page A, eight
; bytes at a time: every plane offset, plane size and bank is a multiple of
; eight, so a bank ends only between two blocks.
copy_plane: ; VRAM address A * 10000h: R#14 = A16-A14, then A7-A0, then
            ; A13-A8 with 40h for writing. The chip's address counter runs
            ; on by itself from there.
            add a,a
            add a,a
            out (VDP_CTRL),a
            ld a,8Eh
            out (VDP_CTRL),a
            xor a
            out (VDP_CTRL),a
            ld a,40h
            out (VDP_CTRL),a
            ; ROM position of the plane: bank 1 + DE / 4000h, at 8000h +
            ; DE mod 4000h.
            ld a,d
            rlca
            rlca
            and 3
            inc a
            ld (bank),a
            ld (BANK_PAGE2),a
            ld a,d
            and 3Fh
            or 80h
            ld h,a
            ld l,e
            ld de,PLANE_SIZE / 8
            ld c,VDP_DATA
copy_block: ld b,8
            otir
            ld a,h
            cp 0C0h
            jr nz,copy_next
            ld h,80h              ; past the end of page 2: the next bank
            ld a,(bank)
            inc a
            ld (bank),a
            ld (BANK_PAGE2),a
copy_next:  dec de
            ld a,d
            or e
            jr nz,copy_block
            ret

; Register writes: value, then 80h + register.
vdp_setup:  db 00h, 81h   ; R#1: display off, no interrupts
            db 0Ah, 80h   ; R#0: graphic 6 (screen 7)
            db 2Ah, 88h   ; R#8: colour 0 is a colour, 64K VRAM chips, sprites off
            db 8Ch, 89h   ; R#9: 212 lines, interlace, even/odd pages
            db 3Fh, 82h   ; R#2: pattern name table of page 1 (with even/odd: 0 and 1)
            db 00h, 87h   ; R#7: border in slot 0, which is black on every line
            db 00h, 92h   ; R#18: no display adjust
            db 00h, 97h   ; R#23: no vertical scroll
            db 00h, 8Eh   ; R#14
vdp_setup_end:

            ds 8000h - $, 0FFh

bank        equ 0E000h    ; the bank at page 2 while planes are copied
