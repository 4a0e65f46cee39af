#pragma once

#include <cstddef>

#include <QtGlobal>

// The block functions behind Md5Lanes. Each advances every one of its lanes by
// the same number of 64-byte blocks: lane i's words are words[i], its blocks
// lie one after another from data[i].

// The vector kernels need GCC's per-function target attributes and its
// processor check. MinGW is left out: it does not align the stack for the
// wide registers the compiler spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define KELVANE_MD5_LANES_X86 1
#else
#define KELVANE_MD5_LANES_X86 0
#endif

namespace Md5LanesKernels {

using Run = void (*)(quint32 (*words)[4], const unsigned char* const* data, size_t blocks);

void runScalar(quint32 (*words)[4], const unsigned char* const* data, size_t blocks); // 1 lane
// The constant of each step: the integer part of 2^32 |sin(step + 1)|.
inline constexpr quint32 Constants[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu,
    0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu,
    0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau,
    0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu,
    0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u,
    0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u,
    0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u,
    0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u};

#if KELVANE_MD5_LANES_X86
bool hasAvx2();
bool hasAvx512();
void runAvx2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks);     // 8 lanes
void runAvx2x2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks);   // 16 lanes
void runAvx512(quint32 (*words)[4], const unsigned char* const* data, size_t blocks);   // 16 lanes
void runAvx512x2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks); // 32 lanes
#endif

}

// The 64 steps of one block, written once for every kernel:
// STEP(round function, a, b, c, d, message word, step, rotation) does
// a = b + rotl(a + fn(b, c, d) + m[word] + Constants[step], rotation).
#define KELVANE_MD5_STEPS(STEP) \
    STEP(F, a, b, c, d,  0,  0,  7) STEP(F, d, a, b, c,  1,  1, 12) \
    STEP(F, c, d, a, b,  2,  2, 17) STEP(F, b, c, d, a,  3,  3, 22) \
    STEP(F, a, b, c, d,  4,  4,  7) STEP(F, d, a, b, c,  5,  5, 12) \
    STEP(F, c, d, a, b,  6,  6, 17) STEP(F, b, c, d, a,  7,  7, 22) \
    STEP(F, a, b, c, d,  8,  8,  7) STEP(F, d, a, b, c,  9,  9, 12) \
    STEP(F, c, d, a, b, 10, 10, 17) STEP(F, b, c, d, a, 11, 11, 22) \
    STEP(F, a, b, c, d, 12, 12,  7) STEP(F, d, a, b, c, 13, 13, 12) \
    STEP(F, c, d, a, b, 14, 14, 17) STEP(F, b, c, d, a, 15, 15, 22) \
    STEP(G, a, b, c, d,  1, 16,  5) STEP(G, d, a, b, c,  6, 17,  9) \
    STEP(G, c, d, a, b, 11, 18, 14) STEP(G, b, c, d, a,  0, 19, 20) \
    STEP(G, a, b, c, d,  5, 20,  5) STEP(G, d, a, b, c, 10, 21,  9) \
    STEP(G, c, d, a, b, 15, 22, 14) STEP(G, b, c, d, a,  4, 23, 20) \
    STEP(G, a, b, c, d,  9, 24,  5) STEP(G, d, a, b, c, 14, 25,  9) \
    STEP(G, c, d, a, b,  3, 26, 14) STEP(G, b, c, d, a,  8, 27, 20) \
    STEP(G, a, b, c, d, 13, 28,  5) STEP(G, d, a, b, c,  2, 29,  9) \
    STEP(G, c, d, a, b,  7, 30, 14) STEP(G, b, c, d, a, 12, 31, 20) \
    STEP(H, a, b, c, d,  5, 32,  4) STEP(H, d, a, b, c,  8, 33, 11) \
    STEP(H, c, d, a, b, 11, 34, 16) STEP(H, b, c, d, a, 14, 35, 23) \
    STEP(H, a, b, c, d,  1, 36,  4) STEP(H, d, a, b, c,  4, 37, 11) \
    STEP(H, c, d, a, b,  7, 38, 16) STEP(H, b, c, d, a, 10, 39, 23) \
    STEP(H, a, b, c, d, 13, 40,  4) STEP(H, d, a, b, c,  0, 41, 11) \
    STEP(H, c, d, a, b,  3, 42, 16) STEP(H, b, c, d, a,  6, 43, 23) \
    STEP(H, a, b, c, d,  9, 44,  4) STEP(H, d, a, b, c, 12, 45, 11) \
    STEP(H, c, d, a, b, 15, 46, 16) STEP(H, b, c, d, a,  2, 47, 23) \
    STEP(I, a, b, c, d,  0, 48,  6) STEP(I, d, a, b, c,  7, 49, 10) \
    STEP(I, c, d, a, b, 14, 50, 15) STEP(I, b, c, d, a,  5, 51, 21) \
    STEP(I, a, b, c, d, 12, 52,  6) STEP(I, d, a, b, c,  3, 53, 10) \
    STEP(I, c, d, a, b, 10, 54, 15) STEP(I, b, c, d, a,  1, 55, 21) \
    STEP(I, a, b, c, d,  8, 56,  6) STEP(I, d, a, b, c, 15, 57, 10) \
    STEP(I, c, d, a, b,  6, 58, 15) STEP(I, b, c, d, a, 13, 59, 21) \
    STEP(I, a, b, c, d,  4, 60,  6) STEP(I, d, a, b, c, 11, 61, 10) \
    STEP(I, c, d, a, b,  2, 62, 15) STEP(I, b, c, d, a,  9, 63, 21)
