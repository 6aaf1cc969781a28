; The KIV viewer: an ASCII16 MegaROM cartridge that shows the KIV pictures
; stored after it on an MSX2 (V9938) or later, in screen 7, interlaced,
; every line in its own palette; with more than one picture, a slideshow.
;
; Cartridge layout (16 KB banks; bank 0 is at 4000h at power-on):
;
;   bank 0      this viewer: "AB" header, the settings and the table of
;               pictures that kiv2rom fills in, then the code
;   banks 1-    the KIV files, 111160 bytes each, one after the other from
;               bank 1 offset 0 (so a file may start and end anywhere in a
;               bank), then FFh
;
; One picture makes a 128 KB cartridge: the table as assembled below.
; ASCII16: a write to 6000h-67FFh selects the bank at 4000h-7FFFh, a write
; to 7000h-77FFh the one at 8000h-BFFFh. Page 1 keeps bank 0 throughout;
; page 2 is the window through which the pictures are read.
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
; Any CPU speed. Each line starts from the rising edge of horizontal
; blanking (S#2 bit 5 low, then high), never from its level, so a fast CPU
; that has finished a line's records inside one blanking pulse waits for
; the next pulse. The pixel planes go to VRAM through the chip's command
; engine (HMMC), one byte each time the chip says it can take one (S#2 bit
; 7, TR): nothing is written to VRAM faster than the chip takes it, at any
; CPU speed. Palette and register writes have no such limit.
;
; Line timing (228 Z80 cycles a line at 3.58 MHz, 50 Hz and 60 Hz alike, M1
; wait states counted; a status read takes the port at its 12th cycle): the
; read that sees the edge ending line L-2 comes at most 33 cycles after it
; (one round of the poll). From that read the records are done 153 cycles
; later, so at most 186 after the edge; the read that finds blanking low
; comes 178 cycles after it, the first read for the next edge 206 after it,
; so at most 239 after the edge: 11 past the next edge at 228, inside that
; pulse (high for about 52 cycles): no line is ever missed, with about 41
; cycles to spare. The first pass into the loop, for line 2, takes 16
; cycles more on its way in (43 instead of 27), so there about 25 remain. Measured in openMSX: the records end at most at x = 441
; of line L-1 (512-pixel units, 3 to a cycle), 81 cycles before line L;
; with the Z80 at 28.6 MHz they start at x = 526-544 of line L-2, in its
; right border (slot 0 only), and end in line L-1's left border.

; Slots: at power-on only page 1 is in the cartridge's slot. Page 2 is put
; in the same slot here, primary and, in an expanded slot, secondary, by
; writing the slot registers directly (interrupts off, no stack while page
; 3 is away from RAM), not through the BIOS's ENASLT.
;
; Refresh rate: as the BIOS set it (its copy of R#9, bit 1: 50 Hz) unless
; kiv2rom forced 50 or 60 Hz. Keys, read on the PPI (keyboard row 8) during
; vertical blanking, since interrupts stay off: space or cursor right, the
; next picture; cursor left, the previous one; wrapping round. With a number
; of seconds set, the next picture also comes by itself. The screen is dark
; (display off) while a picture loads.

VDP_DATA    equ 98h
VDP_CTRL    equ 99h
VDP_PAL     equ 9Ah
VDP_REG     equ 9Bh        ; indirect register write, register set in R#17

PPI_SLOTS   equ 0A8h       ; primary slot register
PPI_KEYS    equ 0A9h       ; keyboard matrix, the row selected through port C
PPI_C       equ 0AAh       ; bits 3-0: keyboard row
SUBSLOTS    equ 0FFFFh     ; secondary slot register of the slot in page 3 (complemented on read)
EXPTBL      equ 0FCC1h     ; per primary slot, bit 7: expanded
SLTTBL      equ 0FCC5h     ; per primary slot, the BIOS's copy of its secondary slot register
RG9SAV      equ 0FFE8h     ; the BIOS's copy of VDP register 9
MSX_VERSION equ 002Dh      ; in the main ROM: 0 MSX, 1 MSX2, 2 MSX2+, 3 turbo R
CHGCPU      equ 0180h      ; turbo R only: A = 80h + mode (0: Z80)

BANK_PAGE2  equ 7000h
PAGE2       equ 8000h
PAGE2_END   equ 0C000h

STREAM_SIZE equ 1292       ; one field's palette stream
PLANE_SIZE  equ 54272
FIELD_LINES equ 212
KEY_ROW     equ 8          ; space (bit 0), cursor left (bit 4), cursor right (bit 7)
KEY_NEXT    equ 81h
KEY_BACK    equ 10h
MAX_PICTURES equ 37        ; what a 4 MB cartridge holds
ENTRY_SIZE  equ 9

; RAM (page 3): both palette streams of the picture on screen, and the
; viewer's variables.
STREAM0     equ 0C000h
STREAM1     equ STREAM0 + STREAM_SIZE
bank        equ 0E000h     ; the bank at page 2 while a picture loads
left        equ 0E002h     ; bytes left to copy (2)
current     equ 0E004h     ; the picture on screen
keys        equ 0E005h     ; row 8's keys down at the last field, 1 = down
hz50        equ 0E006h     ; R#9 bit 1: 02h at 50 Hz, 00h at 60 Hz
per_picture equ 0E008h     ; fields a picture stays when a time is set (2), 0: none
fields_left equ 0E00Ah     ; (2)
command     equ 0E010h     ; R#36-R#46 of an HMMC (11)

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

; Settings, written by kiv2rom at these fixed places.
pictures:   db 1           ; 4010h: how many pictures
hz:         db 0           ; 4011h: 0 as the BIOS set it, or 50, or 60
seconds:    dw 0           ; 4012h: seconds a picture stays, 0: until a key
            ds 4020h - $, 0
; 4020h: per picture, three ROM places (bank, then address in page 2): its
; palette streams, its field 0 pixels and its field 1 pixels.
table:      db 1
            dw PAGE2 + 32
            db 1
            dw PAGE2 + 2616
            db 4
            dw PAGE2 + 56888 - 3 * 4000h
            ds table + MAX_PICTURES * ENTRY_SIZE - $, 0FFh

init:       di
            ; A turbo R (MSX version 3 at 002Dh) to its Z80, so that the line
            ; loop keeps the timing checked here; other machines have no
            ; CHGCPU and are left as they are.
            ld a,(MSX_VERSION)
            cp 3
            jr c,cpu_known
            ld a,80h              ; Z80 mode, and its LED
            call CHGCPU
            di
cpu_known:
            ; Page 2 to the slot of page 1, where the cartridge is.
            in a,(PPI_SLOTS)
            ld b,a                ; the slots as they are
            and 0Ch               ; page 1's primary slot, in bits 3-2
            ld c,a
            rlca
            rlca
            ld d,a                ; in bits 5-4, page 2's
            rlca
            rlca
            ld e,a                ; in bits 7-6, page 3's
            ld a,b
            and 0CFh
            or d
            ld b,a                ; page 2 in the cartridge's primary slot
            ld a,c
            rrca
            rrca
            ld hl,EXPTBL
            add a,l
            ld l,a
            bit 7,(hl)
            jr z,primary_only
            ; Expanded: its secondary slot register answers at FFFFh only
            ; while page 3 is in that slot, so page 3 leaves RAM for a
            ; moment, no stack and no RAM in between.
            ld a,b
            and 3Fh
            or e
            out (PPI_SLOTS),a
            ld a,(SUBSLOTS)
            cpl
            ld c,a
            and 0Ch               ; page 1's secondary slot
            rlca
            rlca
            ld d,a                ; the same for page 2
            ld a,c
            and 0CFh
            or d
            ld (SUBSLOTS),a
            ld c,a
            ld a,b
            out (PPI_SLOTS),a     ; page 3 back to RAM
            inc hl
            inc hl
            inc hl
            inc hl
            ld (hl),c             ; SLTTBL: the BIOS's copy, kept true
            jr slots_done
primary_only:
            ld a,b
            out (PPI_SLOTS),a
slots_done:

            ; Screen 7, display off.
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

            ; R#9: 212 lines, interlace, even/odd pages; 50 or 60 Hz.
            ld a,(hz)
            or a
            jr nz,hz_forced
            ld a,(RG9SAV)
            and 02h
            jr hz_known
hz_forced:  cp 50
            ld a,02h
            jr z,hz_known
            xor a
hz_known:   ld (hz50),a
            or 8Ch
            out (VDP_CTRL),a
            ld a,89h
            out (VDP_CTRL),a

            ; Fields a picture stays: seconds times 50 or 60.
            ld de,60
            ld a,(hz50)
            or a
            jr z,rate_known
            ld e,50
rate_known: ld hl,0
            ld bc,(seconds)
count_fields:
            ld a,b
            or c
            jr z,fields_known
            add hl,de
            dec bc
            jr count_fields
fields_known:
            ld (per_picture),hl

            ; Slot 0 black: the border, and the dark screen while loading.
            xor a
            out (VDP_CTRL),a
            ld a,90h
            out (VDP_CTRL),a
            xor a
            out (VDP_PAL),a
            out (VDP_PAL),a

            xor a
            ld (keys),a
            ; The first picture: falls through into show.

; Picture A: display off, its planes into VRAM and its palette streams into
; RAM, display on.
show:       ld (current),a
            xor a
            out (VDP_CTRL),a
            ld a,81h
            out (VDP_CTRL),a
            ld hl,(per_picture)
            ld (fields_left),hl

            ; Its table entry: table + 9 * A.
            ld a,(current)
            ld l,a
            ld h,0
            ld d,h
            ld e,l
            add hl,hl
            add hl,hl
            add hl,hl
            add hl,de
            ld de,table
            add hl,de

            ; Both palette streams, one after the other in the file.
            call rom_place
            push bc
            ld de,STREAM0
            ld bc,2 * STREAM_SIZE
            ld (left),bc
copy_streams:
            call take_run
            ldir
            call run_done
            call any_left
            jr nz,copy_streams
            pop hl

            ; Each field's pixels into its VRAM page (lines 0 and 256 in
            ; screen 7's coordinates).
            call rom_place
            push bc
            ld a,0
            call send_plane
            pop hl
            call rom_place
            ld a,1
            call send_plane

            ; R#17 at R#16 without increment, so that one write to port 9Bh
            ; selects a palette slot; display on.
            ld a,90h
            out (VDP_CTRL),a
            ld a,91h
            out (VDP_CTRL),a
            ld a,40h
            out (VDP_CTRL),a
            ld a,81h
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

            ; Keys pressed since the last field, and the clock.
            in a,(PPI_C)
            and 0F0h
            or KEY_ROW
            out (PPI_C),a
            in a,(PPI_KEYS)
            cpl                   ; 1 = down
            ld b,a
            ld a,(keys)
            cpl
            and b                 ; down now, up at the last field
            ld c,a
            ld a,b
            ld (keys),a
            ld a,(pictures)
            dec a
            jr z,keys_done        ; one picture: nothing to move to
            ld a,c
            and KEY_NEXT
            jr nz,next_picture
            ld a,c
            and KEY_BACK
            jr nz,previous_picture
            ld de,(fields_left)
            ld a,d
            or e
            jr z,keys_done        ; no time set
            dec de
            ld (fields_left),de
            ld a,d
            or e
            jr z,next_picture
keys_done:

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
wait_low:   in a,(VDP_CTRL)       ; 12
            and 20h               ; 8
            jr nz,wait_low        ; 13 taken, 8 not
wait_edge:  in a,(VDP_CTRL)       ; 12
            and 20h               ; 8
            jr z,wait_edge        ; 13 taken, 8 not
            jp line_loop          ; 11

next_picture:
            ld a,(pictures)
            ld b,a
            ld a,(current)
            inc a
            cp b
            jr c,go_show
            xor a
            jr go_show
previous_picture:
            ld a,(current)
            or a
            jr nz,back_one
            ld a,(pictures)
back_one:   dec a
go_show:    jp show

; Waits for the next rising edge of horizontal blanking.
next_edge:  in a,(VDP_CTRL)
            and 20h
            jr nz,next_edge
next_edge2: in a,(VDP_CTRL)
            and 20h
            jr z,next_edge2
            ret

; Reads a ROM place from the table at HL into bank (selected at page 2) and
; HL (the address in page 2); BC = the table's next entry.
rom_place:  ld a,(hl)
            inc hl
            ld (bank),a
            ld (BANK_PAGE2),a
            ld e,(hl)
            inc hl
            ld d,(hl)
            inc hl
            ld b,h
            ld c,l
            ex de,hl
            ret

; BC = the bytes from HL (in page 2) to the next 256-byte boundary, or those
; left if fewer; takes them from left. A bank ends only at a boundary.
take_run:   xor a
            sub l
            ld c,a
            ld b,0
            jr nz,run_within
            inc b                 ; at a boundary: 256
run_within: push hl
            ld hl,(left)
            or a
            sbc hl,bc
            jr nc,run_taken
            add hl,bc             ; fewer left: all of them
            ld b,h
            ld c,l
            ld hl,0
run_taken:  ld (left),hl
            pop hl
            ret

; After a run: at the end of page 2, the next bank from its start.
run_done:   ld a,h
            cp PAGE2_END / 256
            ret nz
            ld h,PAGE2 / 256
            ld a,(bank)
            inc a
            ld (bank),a
            ld (BANK_PAGE2),a
            ret

; NZ while bytes are left.
any_left:   ld a,(left)
            ld b,a
            ld a,(left + 1)
            or b
            ret

; Sends a field's pixel plane (from HL in page 2, bank selected) to VRAM page
; A through an HMMC of 512 x 212 dots: its first byte goes with the command,
; each later one to R#44 when the chip is ready for it (TR).
send_plane: ld (command + 3),a    ; DY high byte: line 0 or 256
            xor a
            ld (command + 0),a    ; DX
            ld (command + 1),a
            ld (command + 2),a    ; DY low byte
            ld (command + 4),a    ; NX = 512
            ld (command + 7),a    ; NY = 212
            ld (command + 9),a    ; ARG: right and down, in VRAM
            ld a,2
            ld (command + 5),a
            ld a,FIELD_LINES
            ld (command + 6),a
            ld a,0F0h             ; HMMC
            ld (command + 10),a
            ld a,(hl)
            ld (command + 8),a    ; CLR: the first byte
            inc hl
            call run_done
            ld bc,PLANE_SIZE - 1
            ld (left),bc
            call command_done
            ; R#17 = 36 with increment, R#36-R#46 through port 9Bh.
            ld a,36
            out (VDP_CTRL),a
            ld a,91h
            out (VDP_CTRL),a
            push hl
            ld hl,command
            ld bc,11 * 256 + VDP_REG
            otir
            pop hl
            ; R#17 = 44 without increment: every byte to R#44.
            ld a,44 + 80h
            out (VDP_CTRL),a
            ld a,91h
            out (VDP_CTRL),a
send_run:   call take_run
            ld b,c                ; 256 as 0
            ld c,VDP_REG
send_byte:  in a,(VDP_CTRL)       ; S#2
            rla                   ; TR
            jr nc,send_byte
            outi
            jr nz,send_byte
            call run_done
            call any_left
            jr nz,send_run
command_done:
            in a,(VDP_CTRL)       ; S#2 bit 0: a command runs
            rrca
            jr c,command_done
            ret

; Register writes: value, then 80h + register.
vdp_setup:  db 00h, 81h   ; R#1: display off, no interrupts
            db 0Ah, 80h   ; R#0: graphic 6 (screen 7)
            db 2Ah, 88h   ; R#8: colour 0 is a colour, 64K VRAM chips, sprites off
            db 3Fh, 82h   ; R#2: pattern name table of page 1 (with even/odd: 0 and 1)
            db 00h, 87h   ; R#7: border in slot 0, which is black on every line
            db 00h, 92h   ; R#18: no display adjust
            db 00h, 97h   ; R#23: no vertical scroll
            db 00h, 8Eh   ; R#14
            db 02h, 8Fh   ; R#15: S#2 for every status read from now on
            db 00h, 99h   ; R#25 (V9958 only, the V9938 has none): no YJK, no mask
            db 00h, 9Ah   ; R#26, R#27 (V9958 only): no horizontal scroll
            db 00h, 9Bh
vdp_setup_end:

            ds 8000h - $, 0FFh
