// The C library's maths functions for POWER9 and later save and set the rounding mode with
// "move from FPSCR" forms (mffsl, mffscrn, mffscrni, mffsce) that qemu-ppc's 32-bit CPUs do not
// decode, so every call of cos or atan2 stops with an illegal instruction under the emulator.
// This handler carries them out on the signal frame and goes on; a real PowerPC never gets here.
// Linked into the emulated test programs only.
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kNip = 32;  // gregs index of the instruction address

void onIllegal(int, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    mcontext_t *mc = uc->uc_mcontext.uc_regs;
    uint32_t insn;
    std::memcpy(&insn, reinterpret_cast<const void *>(mc->gregs[kNip]), 4);
    uint32_t op = insn >> 26, xo = (insn >> 1) & 0x3FF, frt = (insn >> 21) & 31, ra = (insn >> 16) & 31,
             frb = (insn >> 11) & 31;
    if (op != 63 || xo != 583 || !(ra == 1 || (ra >= 20 && ra <= 24))) {
        // Not ours: die of the signal as the program would have.
        signal(SIGILL, SIG_DFL);
        (void)info;
        return;
    }
    uint64_t fpscrBits;
    std::memcpy(&fpscrBits, &mc->fpregs.fpscr, 8);
    uint32_t fpscr = static_cast<uint32_t>(fpscrBits);
    // The lightweight forms return the control and status fields they name.
    uint64_t result = fpscr & 0x0007F0FFu;
    switch (ra) {
    case 1:   // mffsce: clear the exception enables
        fpscr &= ~0xF8u;
        break;
    case 22: {  // mffscrn: rounding mode from FRB
        uint64_t b;
        std::memcpy(&b, &mc->fpregs.fpregs[frb], 8);
        fpscr = (fpscr & ~3u) | static_cast<uint32_t>(b & 3);
        break;
    }
    case 23:  // mffscrni: rounding mode from the immediate
        fpscr = (fpscr & ~3u) | ((insn >> 11) & 3);
        break;
    default:  // mffsl, and the decimal rounding forms (no decimal floating point here)
        break;
    }
    std::memcpy(&mc->fpregs.fpregs[frt], &result, 8);
    fpscrBits = (fpscrBits & ~0xFFFFFFFFull) | fpscr;
    std::memcpy(&mc->fpregs.fpscr, &fpscrBits, 8);
    mc->gregs[kNip] += 4;
}

struct Install {
    Install()
    {
        struct sigaction sa {};
        sa.sa_sigaction = onIllegal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGILL, &sa, nullptr);
    }
} install;

}  // namespace
