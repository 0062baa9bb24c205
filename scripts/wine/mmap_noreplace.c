/*
 * Preloaded into Wine's 32-bit processes when they run under qemu-i386 (see
 * scripts/with-wine). Wine reserves the address ranges a Windows process
 * needs with mmap(MAP_FIXED_NOREPLACE): the range at the given address or
 * nothing. qemu-i386 of this Debian release takes that flag for a mere hint
 * and maps elsewhere; Wine then gives the mapping back and tries ever smaller
 * pieces, and a process takes minutes to start. Here the flag gets its
 * meaning back: a mapping that did not land at the address asked for is
 * undone and reported as EEXIST, as the kernel does.
 *
 * Built with "gcc -m32 -shared -nostdlib": no C library headers or start
 * files for i386 are needed; the system calls are made directly.
 */
typedef unsigned int size_t;

extern int *__errno_location(void);

enum { sysMunmap = 91, sysMmap2 = 192, mapFixedNoreplace = 0x100000, pageShift = 12 };
enum { errExist = 17, errInval = 22 };

/* A system call with up to six arguments; the sixth goes in %ebp. */
static long syscall6(long nr, long a, long b, long c, long d, long e, long f)
{
    long args[6];
    long *p = args;
    long ret;
    args[0] = a; args[1] = b; args[2] = c; args[3] = d; args[4] = e; args[5] = f;
    __asm__ volatile("push %%ebp\n\t"
                     "push %%ebx\n\t"
                     "mov 20(%%ecx), %%ebp\n\t"
                     "mov 16(%%ecx), %%edi\n\t"
                     "mov 12(%%ecx), %%esi\n\t"
                     "mov 8(%%ecx), %%edx\n\t"
                     "mov 0(%%ecx), %%ebx\n\t"
                     "mov 4(%%ecx), %%ecx\n\t"
                     "int $0x80\n\t"
                     "pop %%ebx\n\t"
                     "pop %%ebp"
                     : "=a"(ret), "+c"(p)
                     : "0"(nr)
                     : "edx", "esi", "edi", "memory");
    return ret;
}

static void *map(void *addr, size_t len, int prot, int flags, int fd, unsigned long long offset)
{
    long r;
    if (offset & ((1u << pageShift) - 1)) {
        *__errno_location() = errInval;
        return (void *)-1;
    }
    r = syscall6(sysMmap2, (long)addr, (long)len, prot, flags & ~mapFixedNoreplace, fd,
                 (long)(offset >> pageShift));
    if ((unsigned long)r > -4096UL) {
        *__errno_location() = (int)-r;
        return (void *)-1;
    }
    if ((flags & mapFixedNoreplace) && (void *)r != addr) {
        syscall6(sysMunmap, r, (long)len, 0, 0, 0, 0);
        *__errno_location() = errExist;
        return (void *)-1;
    }
    return (void *)r;
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, long offset)
{
    return map(addr, len, prot, flags, fd, (unsigned long)offset);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, long long offset)
{
    return map(addr, len, prot, flags, fd, (unsigned long long)offset);
}
