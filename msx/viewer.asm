; The KIV viewer: an ASCII16 MegaROM cartridge that shows the KIV pictures
; stored after it on an MSX2 (V9938) or later, in screen 7, interlaced,
; every line in its own palette; with more than one picture, a slideshow.
; An MSX1, or an MSX2 with less than 128 KB of video RAM, says so in its own
; text mode instead.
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
; Found as ASCII16 without being told: emulators and flash loaders guess a
; MegaROM's mapper by counting the "ld (nnnn),a" (32h nn nn) in its bytes
; that write to each mapper's bank registers. Writes to 6000h count for
; ASCII16, ASCII8 and Konami, writes to 7000h for ASCII16, ASCII8 and Konami
; SCC, writes to 77FFh for ASCII16 alone. The start code makes
; GUESS_WRITES real writes to each of the three (it selects bank 0 at page
; 1, where it already is, and bank 1 at page 2), so ASCII16 leads every
; other mapper by at least GUESS_WRITES, far more than pictures' bytes add.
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
; A new picture is loaded with the display off and the display comes on in
; the vertical blanking, after its field's whole palette: no field is ever
; shown in another picture's colours.
;
; Any CPU speed. The start measures it with the display off, counting
; rounds of a loop of known cycles through the 212 lines of one field's
; active display (187 at 3.58 MHz), and keeps it as SPEED (the rounds less
; 7, in steps of 187, rounded up: 1 up to 3.71 MHz, 2 up to 7.29 MHz, about
; 3.58 MHz more for each step after) and as the load's cycles a byte. From
; it:
;   - no two writes to the register or palette ports (99h, 9Ah, 9Bh) come
;     closer than the 2 us the V9938/V9958 asks for: before the speed is
;     known every such write waits about 3300 cycles (2 us at 1.6 GHz);
;   - the pixel planes go to VRAM through port 98h with the display off,
;     each byte 3.48 us or more after the last at the clock measured (the
;     chip takes one 2.8 us after the last at most), in the quickest of the
;     loops that keeps it: OUTIs back to back (18 cycles, up to 5.2 MHz),
;     29, 34, or 39 + 5 * N cycles a byte. A byte takes at most 5.6 us (just
;     above 5.15 MHz, 29 cycles), 5.0 us at 3.58 MHz: a 212-line picture is
;     on within 0.7 s of its key at any clock (measured in openMSX: 0.65 s
;     at 3.58 MHz, 0.68 at 5.2, 0.49 at 7.3, 0.44 at 28.6);
;   - the line loop: up to SPEED 2 the cycle-counted loop below (its
;     closest writes, OUTI after OUTI, are 18 cycles apart: 2.5 us at 7.29
;     MHz); from SPEED 3 (above 7.29 MHz) a paced copy of it.
; Each line starts from the rising edge of horizontal blanking (S#2 bit 5
; low, then high), never from its level, so a fast CPU that has finished a
; line's records inside one blanking pulse waits for the next pulse.
;
; Line timing at 3.58 MHz (228 Z80 cycles a line, 50 Hz and 60 Hz alike,
; M1 wait states counted; every status read takes the port at the same
; cycle of its IN, so reads lie apart by the cycles of the code between
; them). The binding read is the first one in wait_low: it must come before
; the next rising edge, 228 cycles after the one that ended line L-2, or it
; sees that next pulse high, waits it out and misses the line. The read in
; wait_edge that sees the edge comes less than 33 cycles after it (one
; round of the poll: in 12, and 8, jr 13). From that read: and 8, jr 8, jp
; 11, the records 126, dec 5, jr 8, in 12: the wait_low read 178 cycles
; later, so less than 211 after the edge, 17 cycles before the next (with
; EXTRA_LINE_NOPS, 5 fewer each). The first pass, into line 2, comes from
; the read in next_edge2 through and 8, jr 8, ret 11: the same 27 cycles as
; and, jr, jp, because C and D are set before the two calls. Each of the 7
; VDP accesses between the two reads could take a wait state more (an I/O
; wait of a turbo board) and leave 10. Measured in openMSX: the records end
; at most at x = 441 of line L-1 (512-pixel units, 3 to a cycle), 81 cycles
; before line L, and the loop with 5 cycles more (EXTRA_LINE_NOPS = 1) is
; pixel-exact at 50 and 60 Hz. Count before changing it.
;
; From any loader: the viewer keeps its own stack in its RAM, reads the
; status port first (which ends a register write that a loader left half
; done), stops any command of the VDP's command engine, and sets every
; register that the picture depends on, R#13 (page alternation) and R#45
; (VRAM, not expansion RAM, for the CPU) included. The refresh rate and the
; screen position (R#18, as SET ADJUST left it) come from the BIOS's copies
; of R#9 and R#18. Interrupts are turned off at the start, in mode 1, the
; BIOS's, for the one path that turns them on again (an MSX1's text).
; A command of the VDP's command engine that a loader left running (a fill
; or a copy would go on writing into the picture) is stopped before any
; other register write and waited for (S#2 bit 0, CE) before the first
; VRAM write.
;
; Slots: at power-on only page 1 is in the cartridge's slot. Page 2 is put
; in the same slot here, primary and, in an expanded slot, secondary, by
; writing the slot registers directly (interrupts off, no stack while page
; 3 is away from RAM), not through the BIOS's ENASLT.
;
; Refresh rate: as the BIOS set it (its copy of R#9, bit 1: 50 Hz) unless
; kiv2rom forced 50 or 60 Hz. Keys, read on the PPI (keyboard row 8) once a
; field, at the start of vertical blanking, since interrupts stay off: space
; or cursor right, the next picture; cursor left, the previous one;
; wrapping round. A key counts when it goes down; held, it counts once.
; Keys are read the same way between the runs of a load: a press there is
; kept, and cuts the load short for the picture it leads to (several
; presses, several pictures on). With a number of seconds set, a new
; picture comes by itself every that many seconds, counted in fields from
; the start of each picture's load. The screen is dark (display off) while
; a picture loads.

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
RG18SAV     equ 0FFF1h     ; the BIOS's copy of VDP register 18 (SET ADJUST)
LINL40      equ 0F3AEh     ; the width of screen 0
MSX_VERSION equ 002Dh      ; in the main ROM: 0 MSX, 1 MSX2, 2 MSX2+, 3 turbo R
INITXT      equ 006Ch      ; BIOS: screen 0
CHPUT       equ 00A2h      ; BIOS: one character to the screen
CHGCPU      equ 0180h      ; turbo R only: A = 80h + mode (0: Z80)

BANK_PAGE1  equ 6000h
BANK_PAGE2  equ 7000h
BANK_PAGE2_END equ 77FFh   ; the last address that selects page 2's bank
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
GUESS_WRITES equ 1500      ; bank-register writes of each kind for a mapper guess

; The speed measurement: rounds of a 259-cycle loop during the 212 lines
; of active display (13.5 ms); 187 at 3.58 MHz (measured in openMSX), up
; to a few more for jitter counted as the same speed.
ROUNDS_3MHZ equ 187
ROUNDS_SLACK equ 7
SLOW_PAUSE  equ 0          ; DJNZ rounds before every VDP write until the speed is known (256)
; VRAM bytes with the display off: the chip takes a byte at its first access
; slot at least 16 of its cycles (21.48 MHz) after the write, and its slots
; lie at most 44 apart: a byte is safe 2.8 us after the last. The load keeps
; them a cycle count apart that the measured rounds give, ROUNDS_PER_CYCLE
; rounds to a cycle: 3.48 us at any clock.
ROUNDS_PER_CYCLE equ 15
SLIDE_NOPS  equ 64         ; the slide loop's most: 359 cycles, 3.48 us at 103 MHz

; For builds that try the line loop's margin; none in the cartridge.
if defined EXTRA_LINE_NOPS
else
EXTRA_LINE_NOPS equ 0      ; nops added to the line loop
endif
if defined EXTRA_FRAME_NOPS
else
EXTRA_FRAME_NOPS equ 0     ; nops before the wait for a field's lines: where its polls meet the edges
endif

; RAM (page 3): both palette streams of the picture on screen, the
; viewer's variables and its stack.
STREAM0     equ 0C000h
STREAM1     equ STREAM0 + STREAM_SIZE
bank        equ 0E000h     ; the bank at page 2 while a picture loads
left        equ 0E002h     ; bytes left to copy (2)
current     equ 0E004h     ; the picture on screen
keys        equ 0E005h     ; row 8's keys down at the last field, 1 = down
hz50        equ 0E006h     ; R#9 bit 1: 02h at 50 Hz, 00h at 60 Hz
per_picture equ 0E008h     ; fields a picture stays when a time is set (2), 0: none
fields_left equ 0E00Ah     ; (2)
speed       equ 0E00Ch     ; SPEED: the CPU's clock in steps of 3.72 MHz, rounded up
pause       equ 0E00Dh     ; rounds of wait_pause that last 2 us, 0 before the speed is known
turn_on     equ 0E00Fh     ; 1: the display comes on after the next field's palette
moves       equ 0E010h     ; pictures to move by, from keys and the clock (signed)
in_blank    equ 0E011h     ; S#2 bit 6 at the last look during a load
vram_kind   equ 0E012h     ; the load's loop: 0 OUTI block, 1 29 cycles, 2 34, 3 the slide
vram_slide  equ 0E013h     ; (2) where the slide loop enters its nops
STACK_TOP   equ 0E800h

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
            im 1                  ; the BIOS's interrupts, whatever mode a loader left
            ld sp,STACK_TOP       ; a loader may have left it anywhere
            in a,(VDP_CTRL)       ; ends a register write a loader left half done
            ld a,(MSX_VERSION)
            or a
            jp z,needs_msx2       ; an MSX1
            ; A turbo R (MSX version 3) to its Z80, so that the line loop
            ; keeps the timing checked here; other machines have no CHGCPU
            ; and are left as they are.
            cp 3
            jr c,cpu_known
            ld a,80h              ; Z80 mode, and its LED
            call CHGCPU
            di
cpu_known:
            ; Bank 0 at page 1 (where it is) and bank 1 at page 2, many times
            ; over: what a mapper guess counts (see above).
            xor a
            rept GUESS_WRITES
            ld (BANK_PAGE1),a
            endm
            inc a
            rept GUESS_WRITES
            ld (BANK_PAGE2),a
            ld (BANK_PAGE2_END),a
            endm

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


            ; Before the speed is known, every VDP write waits long enough
            ; for any CPU.
            xor a
            ld (pause),a
            ld hl,vdp_first
            ld b,(vdp_first_end - vdp_first) / 2
            call set_regs
            ; A command that a loader left running (a fill, a copy) must not
            ; write into the picture: stopped above, and here waited for
            ; until the chip says it is done (S#2 bit 0, CE), 65536 reads at
            ; most, so that a chip that never clears it still gets its text.
            ld bc,0
wait_command:
            in a,(VDP_CTRL)
            rrca
            jr nc,command_done
            dec bc
            ld a,b
            or c
            jr nz,wait_command
command_done:
            xor a                 ; R#15: S#0, as the BIOS expects it
            ld e,15
            call set_reg

            ; 128 KB of VRAM: a byte written at 10000h reads back there and
            ; does not come back at 00000h (with 64 KB it would, or read as
            ; nothing).
            xor a
            ld d,55h
            call vram_poke
            ld a,4                ; R#14 = 4: A16 set
            ld d,0AAh
            call vram_poke
            ld a,4
            call vram_peek
            cp 0AAh
            jp nz,needs_msx2
            xor a
            call vram_peek
            cp 55h
            jp nz,needs_msx2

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
            ld e,9
            call set_reg
            ld a,2                ; R#15: S#2 for every status read from now on
            ld e,15
            call set_reg
            call measure_speed

            ; Screen 7, display off; the screen's position as SET ADJUST left it.
            ld hl,vdp_setup
            ld b,(vdp_setup_end - vdp_setup) / 2
            call set_regs
            ld a,(RG18SAV)
            ld e,18
            call set_reg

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
            ld e,16
            call set_reg
            xor a
            call palette_out
            xor a
            call palette_out

            xor a
            ld (turn_on),a
            ld (moves),a
            call read_keys        ; a key held at power-on is no press
            ld (keys),a
            xor a
            ; The first picture: falls through into show.

; Picture A: display off, its planes into VRAM and its palette streams into
; RAM; the display comes on in the frame loop, after the first field's
; palette.
show:       ld (current),a
            xor a
            ld e,1
            call set_reg          ; R#1: display off
            ld hl,(per_picture)   ; the clock runs from the load's start
            ld (fields_left),hl
            in a,(VDP_CTRL)
            and 40h
            ld (in_blank),a       ; a blanking under way is counted already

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
            call load_poll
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
            xor a
            call send_plane
            pop hl
            call rom_place
            ld a,1
            call send_plane

            ; R#17 at R#16 without increment, so that one write to port 9Bh
            ; selects a palette slot.
            ld a,90h
            ld e,17
            call set_reg
            ld a,1
            ld (turn_on),a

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

            ; Keys pressed since the last field, and the clock: a picture
            ; to move to (its load starts at once, the display still off if
            ; this one was loaded only now), or on with this one.
            push hl
            call field_tick
            call take_moves
            pop hl
            jp c,show

            ; The field's whole palette, slot 0 first: OTIR writes 23
            ; cycles apart, 3.1 us at SPEED 2; from SPEED 3 on, paced.
            ld a,(speed)
            cp 3
            jr nc,palette_paced
            xor a
            out (VDP_REG),a
            ld bc,32 * 256 + VDP_PAL
            otir
            jr palette_done
palette_paced:
            srl a
            ld e,a                ; SPEED / 2 rounds: 2 us and more
            xor a
            out (VDP_REG),a
            ld bc,32 * 256 + VDP_PAL
pp_byte:    ld a,e
pp_wait:    dec a
            jr nz,pp_wait
            outi
            jr nz,pp_byte
palette_done:
            ; A new picture: the display on, from this field's first line.
            ld a,(turn_on)
            or a
            jr z,display_on
            xor a
            ld (turn_on),a
            ld a,40h
            ld e,1
            call set_reg
display_on:
            ld a,(speed)
            cp 3
            jp nc,paced_lines

            ; The blanking ends during line -1; the first edge after that
            ; ends it, the next one ends line 0. C and D are set before, so
            ; that the way from the edge's read into the first line is the
            ; loop's own length (and, jr, ret: 27, as and, jr, jp).
            rept EXTRA_FRAME_NOPS
            nop
            endm
wait_lines: in a,(VDP_CTRL)
            and 40h
            jr nz,wait_lines
            ld c,VDP_PAL
            ld d,FIELD_LINES - 2
            call next_edge
            call next_edge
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
            rept EXTRA_LINE_NOPS  ; 5 each; none in the cartridge
            nop
            endm
            dec d                 ; 5
            jr z,to_frame         ; 8 when not taken
wait_low:   in a,(VDP_CTRL)       ; 12
            and 20h               ; 8
            jr nz,wait_low        ; 13 taken, 8 not
wait_edge:  in a,(VDP_CTRL)       ; 12
            and 20h               ; 8
            jr z,wait_edge        ; 13 taken, 8 not
            jp line_loop          ; 11
to_frame:   jp frame              ; the field done: a jr reaches no farther


; Row 8 of the keyboard into A, 1 = down.
read_keys:  in a,(PPI_C)
            and 0F0h
            or KEY_ROW
            out (PPI_C),a
            in a,(PPI_KEYS)
            cpl
            ret

; Once a field: the keys pressed since the last field and the clock, as
; moves (+1 the next picture, -1 the previous one). A key held down is one
; press: it counts again only after it is let go.
field_tick: call read_keys
            ld b,a
            ld a,(keys)
            cpl
            and b                 ; down now, up at the last field
            ld c,a
            ld a,b
            ld (keys),a
            ld hl,moves
            ld a,c
            and KEY_NEXT
            jr z,ft_back
            inc (hl)
ft_back:    ld a,c
            and KEY_BACK
            jr z,ft_clock
            dec (hl)
ft_clock:   ld de,(fields_left)
            ld a,d
            or e
            ret z                 ; no time set, or its time has come
            dec de
            ld (fields_left),de
            ld a,d
            or e
            ret nz
            inc (hl)              ; the time is up: the next picture
            ret

; Carry and A = the picture that the moves lead to, round both ends, the
; moves taken; no carry when there are none (or only one picture).
take_moves: ld a,(moves)
            or a
            ret z
            ld b,a
            xor a
            ld (moves),a
            ld a,(pictures)
            ld e,a
            dec a
            ret z                 ; one picture: nothing to move to (no carry)
            ld a,(current)
            bit 7,b
            jr nz,tm_back
tm_next:    inc a
            cp e
            jr c,tm_next_in
            xor a
tm_next_in: djnz tm_next
            scf
            ret
tm_back:    or a
            jr nz,tm_back_in
            ld a,e
tm_back_in: dec a
            inc b
            jr nz,tm_back
            scf
            ret

; Between the runs of a load: at the start of each vertical blanking, the
; keys and the clock as in the frame loop. A move cuts the load short (the
; picture no longer wanted) and loads the one it leads to.
load_poll:  in a,(VDP_CTRL)
            and 40h
            ld b,a
            ld a,(in_blank)
            cp b
            ret z
            ld a,b
            ld (in_blank),a
            or a
            ret z                 ; the blanking ended
            push hl
            push de
            call field_tick
            call take_moves
            pop de
            pop hl
            ret nc
            ld sp,STACK_TOP       ; show runs with nothing on the stack
            jp show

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

; The line loop from SPEED 3 on, where OUTI after OUTI would come closer
; than 2 us: the same records, SPEED / 2 rounds of 18 cycles before each
; write after the first, so writes come at least 18 + 18 * (SPEED / 2)
; cycles apart: 2.5 us or more at the fastest clock of each SPEED
; (3.58 MHz * SPEED + 0.13 MHz; 3.3 us at SPEED 3's 10.9 MHz). The records
; take at most 36 * SPEED + 200 cycles, a line more than 228 * (SPEED - 1)
; (at SPEED 3, 308 against 456): they end inside line L-1.
paced_lines:
            srl a
            ld e,a
pl_start:   in a,(VDP_CTRL)
            and 40h
            jr nz,pl_start
            ld c,VDP_PAL
            ld d,FIELD_LINES - 2
            call next_edge
            call next_edge
pl_line:    ld a,(hl)
            out (VDP_REG),a
            inc hl
            ld a,e
pl_wait1:   dec a
            jr nz,pl_wait1
            outi
            ld a,e
pl_wait2:   dec a
            jr nz,pl_wait2
            outi
            ld a,e
pl_wait3:   dec a
            jr nz,pl_wait3
            ld a,(hl)
            out (VDP_REG),a
            inc hl
            ld a,e
pl_wait4:   dec a
            jr nz,pl_wait4
            outi
            ld a,e
pl_wait5:   dec a
            jr nz,pl_wait5
            outi
            dec d
            jp z,frame
pl_low:     in a,(VDP_CTRL)
            and 20h
            jr nz,pl_low
pl_edge:    in a,(VDP_CTRL)
            and 20h
            jr z,pl_edge
            jp pl_line

; Sends a field's pixel plane (from HL in page 2, bank selected) to VRAM
; page A (logical address A * 10000h) through port 98h, the display off.
send_plane: add a,a
            add a,a               ; R#14: A16 in bit 2
            ld e,14
            call set_reg
            xor a
            call ctrl_out
            ld a,40h              ; write, from the page's start
            call ctrl_out
            ld bc,PLANE_SIZE
            ld (left),bc
plane_run:  call load_poll
            call take_run         ; BC = 1-256 bytes
            ld a,(vram_kind)
            or a
            jr nz,paced_run
            ; Up to 18 cycles a byte: the last BC OUTIs of the block, back to back.
            push hl
            ld h,b
            ld l,c
            add hl,hl
            ex de,hl
            ld hl,outi_end
            or a
            sbc hl,de
            ex (sp),hl            ; HL: the bytes; on the stack: where to enter
            pop ix
            ld c,VDP_DATA
            call via_ix
            jr run_sent
paced_run:  ld b,c                ; 256 as 0
            ld c,VDP_DATA
            dec a
            jr nz,pr_34
pr_29:      outi                  ; 18
            jp nz,pr_29           ; 11: 29 cycles a byte
            jr run_sent
pr_34:      dec a
            jr nz,pr_slide
pr_34_byte: outi                  ; 18
            nop                   ; 5
            jp nz,pr_34_byte      ; 11: 34 cycles a byte
            jr run_sent
pr_slide:   ld ix,(vram_slide)
pr_byte:    outi                  ; 18
            jp (ix)               ; 10, into the slide: 5 a nop
            rept SLIDE_NOPS
            nop
            endm
slide_end:  jp nz,pr_byte         ; 11: 39 + 5 * nops cycles a byte
run_sent:   call run_done
            call any_left
            jp nz,plane_run
            ret
via_ix:     jp (ix)
outi_block: rept 256
            outi
            endm
outi_end:   ret

; Measures the CPU's speed: rounds of a 259-cycle loop through one field's
; 212 lines of active display (the display itself off), into SPEED, pause,
; vram_kind and vram_slide.
measure_speed:
ms_blank:   in a,(VDP_CTRL)
            and 40h
            jr z,ms_blank         ; into a vertical blanking
ms_active:  in a,(VDP_CTRL)
            and 40h
            jr nz,ms_active       ; to the field's first line
            ld hl,0
ms_round:   inc hl                ; 7
            ld a,12               ; 8
ms_delay:   dec a                 ; 5
            jr nz,ms_delay        ; 13, the last 8: 211 for the delay
            in a,(VDP_CTRL)       ; 12
            and 40h               ; 8
            jr z,ms_round         ; 13: 259 in all
            push hl
            ; SPEED: the rounds less the slack, in steps of ROUNDS_3MHZ,
            ; rounded up; 255 at most.
            ld de,ROUNDS_SLACK
            or a
            sbc hl,de
            ld de,ROUNDS_3MHZ
            ld b,0
ms_step:    inc b
            jr z,ms_fastest
            or a
            sbc hl,de
            jr z,ms_known
            jr nc,ms_step
            jr ms_known
ms_fastest: dec b
ms_known:   ld a,b
            ld (speed),a
            srl a                 ; SPEED / 2 + 1 rounds of wait_pause
            inc a
            ld (pause),a
            ; The load's cycles a byte: (rounds + 2) / ROUNDS_PER_CYCLE,
            ; rounded up, in B (255 at most), then the loop that gives
            ; that many or a few more.
            pop hl
            inc hl
            inc hl
            ld de,ROUNDS_PER_CYCLE
            ld b,0
ms_cycles:  inc b
            jr z,ms_most
            or a
            sbc hl,de
            jr z,ms_cycles_known
            jr nc,ms_cycles
            jr ms_cycles_known
ms_most:    dec b
ms_cycles_known:
            ld a,b
            ld c,0
            cp 18 + 1
            jr c,ms_kind          ; the OUTI block's 18
            inc c
            cp 29 + 1
            jr c,ms_kind
            inc c
            cp 34 + 1
            jr c,ms_kind
            inc c
            ; The slide: 39 + 5 * nops, nops = (cycles - 35) / 5 rounded
            ; down from (cycles - 39) / 5 rounded up; SLIDE_NOPS at most.
            sub 35
            ld d,0
ms_nops:    sub 5
            jr c,ms_nops_known
            inc d
            jr ms_nops
ms_nops_known:
            ld a,d
            cp SLIDE_NOPS + 1
            jr c,ms_nops_fit
            ld d,SLIDE_NOPS
ms_nops_fit:
            ld hl,slide_end
            ld e,d
            ld d,0
            or a
            sbc hl,de
            ld (vram_slide),hl
ms_kind:    ld a,c
            ld (vram_kind),a
            ret

; Register E = A, through port 99h, each write paced.
set_reg:    call ctrl_out
            ld a,e
            or 80h
            jr ctrl_out

; B register writes from the table at HL: value, then 80h + register.
set_regs:   ld a,(hl)
            inc hl
            call ctrl_out
            ld a,(hl)
            inc hl
            call ctrl_out
            djnz set_regs
            ret

; Writes A to port 99h (or palette_out: to 9Ah) at least 2 us after the
; last write to the VDP's register and palette ports. Keeps all but AF's
; flags.
ctrl_out:   call wait_pause
            out (VDP_CTRL),a
            ret
palette_out:
            call wait_pause
            out (VDP_PAL),a
            ret
; 2 us at the speed measured, or 256 DJNZ rounds (3328 cycles: 2 us up to
; 1.6 GHz) before it is known.
wait_pause: push af
            ld a,(pause)
            or a
            jr z,slow_pause
wp_round:   dec a
            jr nz,wp_round
            pop af
            ret
slow_pause: push bc
            ld b,SLOW_PAUSE
sp_round:   djnz sp_round
            pop bc
            pop af
            ret

; Byte D into VRAM at R#14 = A (A16-A14), low address bits 0.
vram_poke:  ld e,14
            call set_reg
            xor a
            call ctrl_out
            ld a,40h
            call ctrl_out
            ld a,d
            out (VDP_DATA),a
            ret
; A = the VRAM byte at R#14 = A, low address bits 0.
vram_peek:  ld e,14
            call set_reg
            xor a
            call ctrl_out
            xor a                 ; read
            call ctrl_out
            call wait_pause       ; the chip fetches the byte meanwhile
            in a,(VDP_DATA)
            ret

; An MSX1, or an MSX2 with too little video RAM: the BIOS's screen 0, 40
; columns, and what the cartridge needs; then nothing more.
needs_msx2: ld a,40
            ld (LINL40),a
            call INITXT
            ld hl,needs_text
nm_char:    ld a,(hl)
            or a
            jr z,nm_done
            push hl
            call CHPUT
            pop hl
            inc hl
            jr nm_char
nm_done:    ei
nm_stay:    halt
            jr nm_stay
needs_text: db "This cartridge needs an MSX2 with", 13, 10, "128 KB of video RAM", 0

; Register writes: value, then 80h + register.
; Before the speed is known: any command stopped first, the display off,
; graphic 1 for the VRAM test (its addresses are the chip's own), S#2 to
; see the command end.
vdp_first:  db 00h, 0AEh  ; R#46: STOP, whatever command a loader left running
            db 00h, 81h   ; R#1: display off, no interrupts
            db 00h, 80h   ; R#0: graphic 1, no line interrupts
            db 2Ah, 88h   ; R#8: 64K VRAM chips (VR), so that the test's addresses are the chips' own
            db 00h, 0ADh  ; R#45: the CPU reaches VRAM, not the expansion RAM
            db 02h, 8Fh   ; R#15: S#2, for the command's CE bit
vdp_first_end:
; Screen 7, every register it depends on (R#9, R#15, R#17 and R#18 are set
; apart).
vdp_setup:  db 00h, 81h   ; R#1: display off, no interrupts
            db 0Ah, 80h   ; R#0: graphic 6 (screen 7)
            db 2Ah, 88h   ; R#8: colour 0 is a colour, 64K VRAM chips, sprites off
            db 3Fh, 82h   ; R#2: pattern name table of page 1 (with even/odd: 0 and 1)
            db 00h, 83h   ; R#3, R#10: colour table (not used in screen 7)
            db 00h, 8Ah
            db 00h, 84h   ; R#4: pattern generator (not used)
            db 00h, 85h   ; R#5, R#11, R#6: sprite tables (sprites off)
            db 00h, 8Bh
            db 00h, 86h
            db 00h, 87h   ; R#7: border in slot 0, which is black on every line
            db 00h, 8Ch   ; R#12: blink colours (not used)
            db 00h, 8Dh   ; R#13: no page alternation by blinking: interlace alone alternates
            db 00h, 8Eh   ; R#14
            db 00h, 93h   ; R#19: line interrupt (off)
            db 00h, 97h   ; R#23: no vertical scroll
            db 00h, 99h   ; R#25 (V9958 only, the V9938 has none): no YJK, no mask
            db 00h, 9Ah   ; R#26, R#27 (V9958 only): no horizontal scroll
            db 00h, 9Bh
vdp_setup_end:

            ds 8000h - $, 0FFh
