; SPLCHECK.COM <scenario>: runs SPLASH.EXE and checks, from DOS, what it left
; behind.  Until its checks of the picture are done it makes no INT 10h call
; and writes nothing to the console (either would disarm the hook): it reads
; the BIOS data area, the VGA registers, the DAC and the planes directly and
; puts what it saw into RESULT.TXT, DAC.BIN and PLANES.BIN for the host test.
;
; Scenarios, chosen by the first letter of the command tail:
;   T  the harmless queries keep the picture; a BIOS character write then
;      brings up text mode 3 with the character on a cleared screen
;   M  a mode set (13h, memory kept) gets its mode with no switch to text
;      mode in between: the planes still hold the picture (PLANES2.BIN)
; Both end with an install check that must now reach the BIOS.

        cpu     386
        org     100h

BDA_SEGMENT     equ     40h
BDA_VIDEO_MODE  equ     49h
BDA_CURSOR_0    equ     50h
SEQ_INDEX       equ     3C4h
GC_INDEX        equ     3CEh
GC_READ_MAP     equ     04h
CRTC_INDEX      equ     3D4h
DAC_READ_INDEX  equ     3C7h
DAC_DATA        equ     3C9h
PLANE_SIZE      equ     32000

start:
        mov     sp, stack_top
        mov     ah, 4Ah                 ; keep 64 KiB, free the rest for splash
        mov     bx, 1000h
        int     21h
        mov     al, [82h]               ; first letter after the blank
        and     al, 0DFh
        mov     [scenario], al

        mov     [pb_tail + 2], cs
        mov     [pb_fcb1 + 2], cs
        mov     [pb_fcb2 + 2], cs
        mov     [saved_sp], sp
        mov     [saved_ss], ss
        mov     dx, splash_name
        mov     bx, param_block
        mov     ax, 4B00h
        int     21h
        cli
        mov     ss, [cs:saved_ss]
        mov     sp, [cs:saved_sp]
        sti
        push    cs
        pop     ds
        push    cs
        pop     es
        jnc     .ran
        mov     si, k_exec_error
        call    put_word
        jmp     finish
.ran:
        mov     ah, 4Dh                 ; AH = 3: stayed resident, AL = exit code
        int     21h
        mov     si, k_exec
        call    put_word

        ; --- the picture, seen through the hardware ---
        mov     si, k_mode
        call    put_bios_mode
        mov     dx, SEQ_INDEX
        mov     bl, 04h
        mov     si, k_seq04
        call    put_register
        mov     bl, 02h
        mov     si, k_seq02
        call    put_register
        mov     dx, CRTC_INDEX
        mov     bl, 14h
        mov     si, k_crtc14
        call    put_register
        mov     bl, 17h
        mov     si, k_crtc17
        call    put_register
        mov     bl, 09h
        mov     si, k_crtc09
        call    put_register

        mov     dx, DAC_READ_INDEX
        xor     al, al
        out     dx, al
        mov     dx, DAC_DATA
        mov     di, buffer
        mov     cx, 768
        rep     insb
        mov     dx, dac_name
        mov     cx, 768
        call    write_buffer_file

        mov     dx, planes_name
        call    dump_planes

        ; --- the install check, while armed ---
        mov     si, k_check
        call    install_check

        cmp     byte [scenario], 'M'
        je      scenario_mode_set

scenario_teletype:
        mov     ax, 1A00h               ; display combination
        int     10h
        mov     si, k_dcc
        call    put_word                ; AL = 1Ah when supported
        mov     ax, 4F01h               ; VESA mode information
        mov     cx, 0101h
        mov     di, buffer
        int     10h
        mov     si, k_mode_info
        call    put_word
        mov     ax, 4F00h               ; VESA information, not the check
        mov     di, buffer
        mov     dword [buffer], 'VBE2'
        int     10h
        mov     si, k_vesa
        call    put_word
        mov     si, k_vesa_buf
        mov     bx, buffer
        mov     cx, 4
        call    put_bytes
        mov     si, k_check_again
        call    install_check
        mov     si, k_mode_queries
        call    put_bios_mode

        mov     ax, 0E00h | 'X'         ; the first real video call
        mov     bx, 0007h
        int     10h
        mov     si, k_mode_after
        call    put_bios_mode
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        mov     ax, [0]
        mov     bx, [2]
        mov     cx, [2 * 80 * 25 - 2]
        pop     ds
        mov     si, k_text0
        call    put_word
        mov     ax, bx
        mov     si, k_text1
        call    put_word
        mov     ax, cx
        mov     si, k_text_last
        call    put_word
        push    ds
        mov     ax, BDA_SEGMENT
        mov     ds, ax
        mov     ax, [BDA_CURSOR_0]
        pop     ds
        mov     si, k_cursor
        call    put_word
        jmp     passed_through

scenario_mode_set:
        mov     ax, 0093h               ; mode 13h, keep video memory
        int     10h
        mov     si, k_mode_after
        call    put_bios_mode
        mov     dx, SEQ_INDEX           ; unchain again to read the planes
        mov     ax, 0604h
        out     dx, ax
        mov     dx, planes2_name
        call    dump_planes

passed_through:
        mov     si, k_pass
        call    install_check

finish:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, result_name
        int     21h
        jc      .done
        mov     bx, ax
        mov     ah, 40h
        mov     cx, [out_ptr]
        sub     cx, out_text
        mov     dx, out_text
        int     21h
        mov     ah, 3Eh
        int     21h
.done:
        mov     ax, 4C00h
        int     21h

; INT 10h AX = 4F00h with ES:DI -> "SplasH" and marker registers; reports
; AX, BX, CX, DX, DI after the call and the first six bytes of the buffer.
; SI = key prefix.
install_check:
        push    si
        mov     dword [buffer], 'Spla'
        mov     word [buffer + 4], 'sH'
        mov     ax, 4F00h
        mov     bx, 1111h
        mov     cx, 2222h
        mov     dx, 3333h
        mov     di, buffer
        int     10h
        mov     [saved_regs], ax
        mov     [saved_regs + 2], bx
        mov     [saved_regs + 4], cx
        mov     [saved_regs + 6], dx
        mov     [saved_regs + 8], di
        pop     si
        call    put_key
        mov     bx, saved_regs
        mov     cx, 10
        call    put_bytes_value
        call    put_key
        mov     bx, buffer
        mov     cx, 6
        call    put_bytes_value
        ret

; Plane dump to the file named at DS:DX: four planes of PLANE_SIZE bytes,
; read through the graphics controller's read map select.
dump_planes:
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      .out
        mov     [handle], ax
        xor     bl, bl
.plane:
        mov     dx, GC_INDEX
        mov     al, GC_READ_MAP
        out     dx, al
        inc     dx
        mov     al, bl
        out     dx, al
        push    ds
        mov     ax, 0A000h
        mov     ds, ax
        xor     si, si
        mov     di, buffer
        mov     cx, PLANE_SIZE / 2
        rep     movsw
        pop     ds
        push    bx
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, PLANE_SIZE
        mov     dx, buffer
        int     21h
        pop     bx
        inc     bl
        cmp     bl, 4
        jb      .plane
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
.out:
        ret

; Writes CX bytes of the buffer to a new file named at DS:DX.
write_buffer_file:
        push    cx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        pop     cx
        jc      .out
        mov     bx, ax
        mov     ah, 40h
        mov     dx, buffer
        int     21h
        mov     ah, 3Eh
        int     21h
.out:
        ret

; --- the report: lines "key=hex" in out_text ---

; SI = key ("name=", zero-terminated), leaves SI past it.
put_key:
        mov     di, [out_ptr]
.copy:
        lodsb
        test    al, al
        jz      .end
        stosb
        jmp     .copy
.end:
        mov     [out_ptr], di
        ret

put_word:                               ; SI = key, AX = value
        push    ax
        call    put_key
        pop     ax
        mov     di, [out_ptr]
        xchg    al, ah
        call    hex_byte
        xchg    al, ah
        call    hex_byte
        jmp     end_line

put_byte:                               ; SI = key, AL = value
        push    ax
        call    put_key
        pop     ax
        mov     di, [out_ptr]
        call    hex_byte
        jmp     end_line

put_bytes:                              ; SI = key, BX = bytes, CX = count
        call    put_key
put_bytes_value:                        ; the same after the key
        mov     di, [out_ptr]
.next:
        mov     al, [bx]
        call    hex_byte
        inc     bx
        loop    .next
end_line:
        mov     ax, 0A0Dh
        stosw
        mov     [out_ptr], di
        ret

hex_byte:                               ; AL -> two digits at ES:DI
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        push    ax
        and     al, 0Fh
        call    .digit
        pop     ax
        ret
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '9' - 1
.store:
        stosb
        ret

put_bios_mode:                          ; SI = key
        push    ds
        mov     ax, BDA_SEGMENT
        mov     ds, ax
        mov     al, [BDA_VIDEO_MODE]
        pop     ds
        jmp     put_byte

put_register:                           ; DX = index port, BL = index, SI = key
        mov     al, bl
        out     dx, al
        inc     dx
        in      al, dx
        dec     dx
        jmp     put_byte

; --- data ---
splash_name     db      'SPLASH.EXE', 0
result_name     db      'RESULT.TXT', 0
dac_name        db      'DAC.BIN', 0
planes_name     db      'PLANES.BIN', 0
planes2_name    db      'PLANES2.BIN', 0
empty_tail      db      0, 0Dh
k_exec_error    db      'exec_error=', 0
k_exec          db      'exec=', 0
k_mode          db      'mode=', 0
k_seq04         db      'seq04=', 0
k_seq02         db      'seq02=', 0
k_crtc14        db      'crtc14=', 0
k_crtc17        db      'crtc17=', 0
k_crtc09        db      'crtc09=', 0
k_check         db      'check_regs=', 0, 'check_buf=', 0
k_check_again   db      'check2_regs=', 0, 'check2_buf=', 0
k_pass          db      'pass_regs=', 0, 'pass_buf=', 0
k_dcc           db      'dcc=', 0
k_mode_info     db      'mode_info=', 0
k_vesa          db      'vesa=', 0
k_vesa_buf      db      'vesa_buf=', 0
k_mode_queries  db      'mode_queries=', 0
k_mode_after    db      'mode_after=', 0
k_text0         db      'text0=', 0
k_text1         db      'text1=', 0
k_text_last     db      'text_last=', 0
k_cursor        db      'cursor=', 0

        times   ($ - $$) & 1 db 0
param_block:
pb_env          dw      0               ; inherit the environment
pb_tail         dw      empty_tail, 0
pb_fcb1         dw      5Ch, 0
pb_fcb2         dw      6Ch, 0
out_ptr         dw      out_text
scenario        db      0
        db      0
saved_sp        dw      0
saved_ss        dw      0
handle          dw      0
saved_regs      times 5 dw 0

        section .bss
out_text        resb    2048
buffer          resb    PLANE_SIZE
                resb    512 + (($ - $$) & 1)
stack_top:
