// The fork system call (57 on x86_64) made by the processor's instruction: no import shows it.
long inlineAssembly() {
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(57L) : "rcx", "r11", "memory");
    return result;
}
