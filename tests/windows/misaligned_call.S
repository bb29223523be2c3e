# int32_t CallWithStackOffset(void* function, void* argument, int32_t offset)
#
# Calls a __stdcall function of one argument with the stack pointer `offset`
# bytes below a 16-byte boundary at the call, as a host built by a compiler
# that keeps only 4-byte alignment may leave it (GCC keeps 16).
    .text
    .globl _CallWithStackOffset
_CallWithStackOffset:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
    andl $-16, %esp
    subl %edx, %esp
    subl $12, %esp
    pushl %ecx
    call *%eax
    movl %ebp, %esp
    popl %ebp
    ret
