;=====================================================================
; clock.asm - prints the time of day, then waits for a key
;=====================================================================
        TITLE   Clock
	INCLUDE bios.inc

CR        EQU 0Dh
LF        EQU 0Ah

Stack_Seg SEGMENT STACK
          DW 128 DUP(?)
Stack_Seg ENDS

Data_Seg  SEGMENT
banner    DB  'The time is: $'
digits    DB  '00:00',CR,LF,'$'
ten       db 10
Data_Seg  ENDS

Code_Seg  SEGMENT
   ASSUME CS:Code_Seg,DS:Data_Seg,SS:Stack_Seg

Main   PROC FAR
start:	MOV AX,Data_Seg   ;set up the data segment
	MOV DS,AX
	MOV AH,GET_TIME
	INT DOS_INT		; CH = hour, CL = minute
        MOV AL,CH
        LEA DI,digits
        CALL Put2
	mov al,cl
	lea di,digits+3
	call put2
     MOV DX,OFFSET banner
     MOV AH,PRINT_STR
     INT DOS_INT
     MOV DX,OFFSET digits
     INT DOS_INT
Done:
	MOV AX,EXIT_PROG SHL 8
	INT DOS_INT
Main   ENDP

;    Put2: AL = value 0..99, DI -> two ASCII digits
Put2	PROC NEAR
	XOR AH,AH
	DIV BYTE PTR ten
	ADD AX,'00'
	MOV [DI],AX      ; tens, then units
	RET
Put2	ENDP
  ;
Code_Seg  ENDS
	END start
