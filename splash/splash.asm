; splash: shows a 320 x 400 picture in 256 colours and stays resident with a
; hook on the video BIOS interrupt until the next program uses the screen.
;
; The file is an MZ executable without relocations.  DOS loads the image at
; PSP + 10h with CS = that segment, so every offset below is an offset into
; the image and CS:0 is the hook.  Only the PSP and the first 60h bytes of the
; image stay resident; the palette and the planes are given back to DOS.
;
; The palette and the planes are made from the committed title picture by
; the picture converter; the build passes their folder with -I.

        cpu     8086

; Layout checks: a TIMES count goes negative, and nasm stops, unless the two
; values are equal.
%macro expect_equal 2
        times   (%1) - (%2) db 0
        times   (%2) - (%1) db 0
%endmacro

HEADER_SIZE     equ     20h                     ; two paragraphs, no relocations
HOOK_SIZE       equ     58h
PALETTE_AT      equ     0F0h
PALETTE_SIZE    equ     768
PLANES_AT       equ     3F0h
PLANE_SIZE      equ     32000                   ; 80 bytes x 400 rows
PLANE_PARAS     equ     PLANE_SIZE / 16
IMAGE_SIZE      equ     PLANES_AT + 4 * PLANE_SIZE
FILE_SIZE       equ     HEADER_SIZE + IMAGE_SIZE
RESIDENT_PARAS  equ     16h                     ; PSP (10h) + hook, rounded up
STACK_BYTES     equ     400h                    ; room for the BIOS and DOS calls
IMAGE_PARAS     equ     (IMAGE_SIZE + 15) / 16

; Video BIOS functions the hook tells apart.
VIDEO_SET_MODE          equ     00h             ; AH
VIDEO_DISPLAY_COMBO     equ     1A00h
VESA_CONTROLLER_INFO    equ     4F00h
VESA_MODE_INFO          equ     4F01h
VESA_SET_MODE           equ     4F02h
TEXT_MODE_80X25         equ     0003h

; VGA registers.
SEQ_INDEX               equ     3C4h
SEQ_MAP_MASK            equ     02h
SEQ_MEMORY_MODE         equ     04h
CRTC_INDEX              equ     3D4h
CRTC_MAX_SCAN_LINE      equ     09h
CRTC_UNDERLINE_LOC      equ     14h
CRTC_MODE_CONTROL       equ     17h
VGA_SEGMENT             equ     0A000h

; ---------------------------------------------------------------------------
section mzheader start=0

        db      'MZ'
        dw      FILE_SIZE % 512                 ; bytes in the last page
        dw      (FILE_SIZE + 511) / 512         ; pages in the file
        dw      0                               ; relocation entries
        dw      HEADER_SIZE / 16                ; header paragraphs
        dw      STACK_BYTES / 16                ; minimum extra paragraphs
        dw      STACK_BYTES / 16                ; maximum extra paragraphs
        dw      IMAGE_PARAS                     ; SS, relative to the image
        dw      STACK_BYTES                     ; SP
        dw      0                               ; checksum
        dw      show_splash                     ; IP
        dw      0                               ; CS, relative to the image
        dw      1Ch                             ; relocation table (empty)
        dw      0                               ; overlay number
        times   HEADER_SIZE - ($ - $$) db 0

; ---------------------------------------------------------------------------
section image start=HEADER_SIZE vstart=0

; Entered for every INT 10h.  While armed, the three harmless queries and a
; matching install check leave the picture up; anything else disarms the hook
; by overwriting its first instruction with a short jump to `pass`.
video_hook:
        cmp     ax, VIDEO_DISPLAY_COMBO         ; patched to "jmp short pass"
        je      pass
        cmp     ax, VESA_MODE_INFO
        je      pass
        cmp     ax, VESA_CONTROLLER_INFO
        je      install_check
disarm:
        mov     word [cs:video_hook], DISARMED_OPCODE
        test    ah, ah                          ; AH = VIDEO_SET_MODE
        je      pass
        cmp     ax, VESA_SET_MODE
        je      pass
        ; The caller draws on the screen it finds: give it text mode first.
        push    ax
        mov     ax, TEXT_MODE_80X25
        pushf
        call    far [cs:previous_vector]
        pop     ax
pass:
        db      0EAh                            ; jmp far previous_vector
previous_vector:
        dw      0, 0                            ; offset, segment

; AX = 4F00h, ES:DI -> "SplasH": answer "ActivE" in place and return; the
; compares use immediates so no register but the flags is touched, and the
; flags come back from the caller's frame.
install_check:
        cmp     word [es:di], 'Sp'
        jne     pass
        cmp     word [es:di + 2], 'la'
        jne     pass
        cmp     word [es:di + 4], 'sH'
        jne     pass
        mov     word [es:di], 'Ac'
        mov     word [es:di + 2], 'ti'
        mov     word [es:di + 4], 'vE'
        iret

DISARMED_OPCODE equ     0EBh | ((pass - (video_hook + 2)) << 8)

        expect_equal previous_vector - video_hook, 2Bh      ; the far jump sits at 2Ah
        times   HOOK_SIZE - ($ - $$) db 0       ; negative: hook too large

; Entry point: DS = ES = PSP, CS = image.
show_splash:
        mov     ax, 0080h | 13h                 ; mode 13h, keep video memory
        int     10h

        push    cs
        pop     es
        mov     ax, 1012h                       ; load DAC registers 0..255
        xor     bx, bx
        mov     cx, 256
        mov     dx, palette
        int     10h

        ; Unchain the planes and stop doubling lines: 320 x 400.
        mov     dx, SEQ_INDEX
        mov     ax, (06h << 8) | SEQ_MEMORY_MODE
        out     dx, ax
        mov     ax, (0Fh << 8) | SEQ_MAP_MASK
        out     dx, ax
        mov     dx, CRTC_INDEX
        mov     ax, (00h << 8) | CRTC_UNDERLINE_LOC
        out     dx, ax
        mov     ax, (0E3h << 8) | CRTC_MODE_CONTROL
        out     dx, ax
        mov     ax, (40h << 8) | CRTC_MAX_SCAN_LINE
        out     dx, ax

        ; Plane p is PLANE_SIZE bytes at PLANES_AT + p * PLANE_SIZE; the
        ; source segment steps by PLANE_PARAS so SI stays small.
        cld
        mov     ax, VGA_SEGMENT
        mov     es, ax
        mov     bx, cs
        mov     ax, (01h << 8) | SEQ_MAP_MASK
        mov     dx, SEQ_INDEX
.plane:
        out     dx, ax
        mov     ds, bx
        mov     si, PLANES_AT
        xor     di, di
        mov     cx, PLANE_SIZE / 2
        rep     movsw
        add     bx, PLANE_PARAS
        shl     ah, 1
        cmp     ah, 10h
        jb      .plane

        push    cs
        pop     ds
        mov     ax, 3510h                       ; ES:BX = current INT 10h
        int     21h
        mov     [previous_vector], bx
        mov     [previous_vector + 2], es

        xor     dx, dx                          ; DS:DX = video_hook
        mov     ax, 2510h
        int     21h

        mov     ax, 3100h                       ; stay resident, exit code 0
        mov     dx, RESIDENT_PARAS
        int     21h

        times   PALETTE_AT - ($ - $$) db 0      ; negative: code too large
palette:
        incbin  "palette.bin"
        expect_equal $ - palette, PALETTE_SIZE
planes:
        incbin  "planes.bin"
        expect_equal $ - planes, 4 * PLANE_SIZE
        expect_equal planes - $$, PLANES_AT
