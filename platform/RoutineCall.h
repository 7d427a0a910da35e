// Calls an application's routine of one pointer argument. On 32-bit x86 an
// application may have compiled its routine with either the callee-cleans
// or the caller-cleans convention whatever its declaration says; the call
// keeps the stack pointer in a register the routine must preserve and puts
// it back afterwards, so that neither form upsets the caller's stack. Other
// targets have one convention and call directly.
#pragma once

namespace plat {

template <typename TRoutine, typename TArg>
inline void CallRoutine(TRoutine pfnRoutine, TArg* pArg)
{
#if defined(__i386__) && defined(__GNUC__)
    // esi is preserved by every x86 convention; eax, ecx and edx may be
    // changed by the routine.
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "pushl %1\n\t"
        "call *%0\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "r"(pfnRoutine), "r"(pArg)
        : "esi", "eax", "ecx", "edx", "memory", "cc");
#else
    pfnRoutine(pArg);
#endif
}

}  // namespace plat
