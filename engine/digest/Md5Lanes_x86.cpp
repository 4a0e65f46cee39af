// GCC 12 warns inside its own AVX-512 header about the placeholder register
// that the unmasked shuffles pass on; ours are all initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/digest/Md5LanesKernels.h"

#if KELVANE_MD5_LANES_X86

#include <immintrin.h>

// Each kernel is compiled for its own instruction set through target
// attributes, so the rest of the build runs on any x86-64; the processor
// check in Md5Lanes decides which one may run.

namespace {

constexpr size_t BlockSize = 64;

// The step constants as read from memory: built from immediates, each
// broadcast would cost two more instructions on the shuffle port, where an
// addition takes it from memory for free.
inline const quint32* opaqueConstants()
{
    const quint32* k = Md5LanesKernels::Constants;
    asm("" : "+r"(k));
    return k;
}

// Keeps a sum as it is: the compiler would otherwise reassociate the
// additions and put a message word back onto the chain from one step to the
// next, which is what bounds the speed.
#define KELVANE_KEEP(reg, x) asm("" : "+" reg(x))

// ---- AVX2: 8 lanes per group, one 32-bit word of each lane per register ----

// Each adds its round function of (b, c, d) to t, which does not wait for b.
__attribute__((target("avx2"))) inline __m256i F8(__m256i t, __m256i b, __m256i c, __m256i d)
{
    return _mm256_add_epi32(t, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
}

// (b & d) and (c & ~d) share no bit, so the second is added before b is known.
__attribute__((target("avx2"))) inline __m256i G8(__m256i t, __m256i b, __m256i c, __m256i d)
{
    __m256i early = _mm256_add_epi32(t, _mm256_andnot_si256(d, c));
    KELVANE_KEEP("x", early);
    return _mm256_add_epi32(early, _mm256_and_si256(b, d));
}

__attribute__((target("avx2"))) inline __m256i H8(__m256i t, __m256i b, __m256i c, __m256i d)
{
    return _mm256_add_epi32(t, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
}

__attribute__((target("avx2"))) inline __m256i I8(__m256i t, __m256i b, __m256i c, __m256i d)
{
    return _mm256_add_epi32(t, _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1)))));
}

template<int S>
__attribute__((target("avx2"))) inline __m256i rotl8(__m256i x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

// Word j of every lane's block into m[j]: two 8 x 8 transposes of 32-bit
// words, one per half block, which cost less than 16 gathers.
__attribute__((target("avx2"))) inline void loadWords8(const unsigned char* const* data, size_t offset,
                                                        __m256i* m)
{
    for (int half = 0; half < 2; ++half) {
        __m256i r[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[i] + offset + 32 * half));
        // Pairs of rows interleaved by word, then by pairs of words: u[j] and
        // u[4 + j] hold word j (low 128 bits) and word 4 + j (high 128 bits)
        // of rows 0-3 and rows 4-7.
        __m256i t[8];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
            t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
        }
        __m256i u[8];
#pragma GCC unroll 2
        for (int g = 0; g < 2; ++g) {
            u[4 * g] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
            u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
            u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
            u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            m[8 * half + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
            m[8 * half + 4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
        }
    }
}

// One step in every group. The groups are independent chains that the
// processor overlaps: one chain alone leaves most of the vector units idle.
#define KELVANE_STEP8(fn, a, b, c, d, g, i, s)                                                                 \
    _Pragma("GCC unroll 4") for (int q = 0; q < Groups; ++q)                                                   \
    {                                                                                                          \
        __m256i t = _mm256_add_epi32(a[q], _mm256_add_epi32(m[q][g], _mm256_set1_epi32(static_cast<int>(k[i])))); \
        KELVANE_KEEP("x", t);                                                                                  \
        a[q] = _mm256_add_epi32(b[q], rotl8<s>(fn##8(t, b[q], c[q], d[q])));                                   \
    }

template<int Groups>
__attribute__((target("avx2"))) void runAvx2Groups(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    constexpr int Lanes = 8 * Groups;
    alignas(32) quint32 columns[4][Lanes];
    for (int lane = 0; lane < Lanes; ++lane)
        for (int w = 0; w < 4; ++w)
            columns[w][lane] = words[lane][w];
    __m256i a[Groups], b[Groups], c[Groups], d[Groups];
    for (int q = 0; q < Groups; ++q) {
        a[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[0] + 8 * q));
        b[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[1] + 8 * q));
        c[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[2] + 8 * q));
        d[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[3] + 8 * q));
    }
    for (size_t block = 0; block < blocks; ++block) {
        __m256i m[Groups][16];
        __m256i a0[Groups], b0[Groups], c0[Groups], d0[Groups];
        for (int q = 0; q < Groups; ++q) {
            loadWords8(data + 8 * q, block * BlockSize, m[q]);
            a0[q] = a[q];
            b0[q] = b[q];
            c0[q] = c[q];
            d0[q] = d[q];
        }
        const quint32* k = opaqueConstants();
        KELVANE_MD5_STEPS(KELVANE_STEP8)
        for (int q = 0; q < Groups; ++q) {
            a[q] = _mm256_add_epi32(a[q], a0[q]);
            b[q] = _mm256_add_epi32(b[q], b0[q]);
            c[q] = _mm256_add_epi32(c[q], c0[q]);
            d[q] = _mm256_add_epi32(d[q], d0[q]);
        }
    }
    for (int q = 0; q < Groups; ++q) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns[0] + 8 * q), a[q]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns[1] + 8 * q), b[q]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns[2] + 8 * q), c[q]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns[3] + 8 * q), d[q]);
    }
    for (int lane = 0; lane < Lanes; ++lane)
        for (int w = 0; w < 4; ++w)
            words[lane][w] = columns[w][lane];
}

// ---- AVX-512: 16 lanes per group; rotations and the round functions are one instruction each ----

// The round functions as truth tables over (d, b, c) for vpternlogd, which
// overwrites its first operand: a copy of d is made off the chain, where one
// of b would sit on it.
__attribute__((target("avx512f"))) inline __m512i F16(__m512i t, __m512i b, __m512i c, __m512i d)
{
    return _mm512_add_epi32(t, _mm512_ternarylogic_epi32(d, b, c, 0xb8));
}

__attribute__((target("avx512f"))) inline __m512i G16(__m512i t, __m512i b, __m512i c, __m512i d)
{
    return _mm512_add_epi32(t, _mm512_ternarylogic_epi32(d, b, c, 0xca));
}

__attribute__((target("avx512f"))) inline __m512i H16(__m512i t, __m512i b, __m512i c, __m512i d)
{
    return _mm512_add_epi32(t, _mm512_ternarylogic_epi32(d, b, c, 0x96));
}

__attribute__((target("avx512f"))) inline __m512i I16(__m512i t, __m512i b, __m512i c, __m512i d)
{
    return _mm512_add_epi32(t, _mm512_ternarylogic_epi32(d, b, c, 0x65));
}

// Word j of every lane's block into m[j]: a 16 x 16 transpose of 32-bit
// words in four rounds of shuffles.
__attribute__((target("avx512f"))) inline void loadWords16(const unsigned char* const* data, size_t offset,
                                                            __m512i* m)
{
    __m512i r[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        r[i] = _mm512_loadu_si512(data[i] + offset);
    __m512i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // u[4 * g + j]: in each 128-bit part p, word 4p + j of rows 4g to 4g + 3.
    __m512i u[16];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        u[4 * g] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    // What is left is a 4 x 4 transpose of the 128-bit parts.
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xee);
        const __m512i v2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xee);
        m[j] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        m[4 + j] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
        m[8 + j] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        m[12 + j] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
    }
}

#define KELVANE_STEP16(fn, a, b, c, d, g, i, s)                                                                \
    _Pragma("GCC unroll 4") for (int q = 0; q < Groups; ++q)                                                   \
    {                                                                                                          \
        __m512i t = _mm512_add_epi32(a[q], _mm512_add_epi32(m[q][g], _mm512_set1_epi32(static_cast<int>(k[i])))); \
        KELVANE_KEEP("v", t);                                                                                  \
        a[q] = _mm512_add_epi32(b[q], _mm512_rol_epi32(fn##16(t, b[q], c[q], d[q]), s));                       \
    }

template<int Groups>
__attribute__((target("avx512f"))) void runAvx512Groups(quint32 (*words)[4], const unsigned char* const* data,
                                                         size_t blocks)
{
    constexpr int Lanes = 16 * Groups;
    alignas(64) quint32 columns[4][Lanes];
    for (int lane = 0; lane < Lanes; ++lane)
        for (int w = 0; w < 4; ++w)
            columns[w][lane] = words[lane][w];
    __m512i a[Groups], b[Groups], c[Groups], d[Groups];
    for (int q = 0; q < Groups; ++q) {
        a[q] = _mm512_load_si512(columns[0] + 16 * q);
        b[q] = _mm512_load_si512(columns[1] + 16 * q);
        c[q] = _mm512_load_si512(columns[2] + 16 * q);
        d[q] = _mm512_load_si512(columns[3] + 16 * q);
    }
    for (size_t block = 0; block < blocks; ++block) {
        __m512i m[Groups][16];
        __m512i a0[Groups], b0[Groups], c0[Groups], d0[Groups];
        for (int q = 0; q < Groups; ++q) {
            loadWords16(data + 16 * q, block * BlockSize, m[q]);
            a0[q] = a[q];
            b0[q] = b[q];
            c0[q] = c[q];
            d0[q] = d[q];
        }
        const quint32* k = opaqueConstants();
        KELVANE_MD5_STEPS(KELVANE_STEP16)
        for (int q = 0; q < Groups; ++q) {
            a[q] = _mm512_add_epi32(a[q], a0[q]);
            b[q] = _mm512_add_epi32(b[q], b0[q]);
            c[q] = _mm512_add_epi32(c[q], c0[q]);
            d[q] = _mm512_add_epi32(d[q], d0[q]);
        }
    }
    for (int q = 0; q < Groups; ++q) {
        _mm512_store_si512(columns[0] + 16 * q, a[q]);
        _mm512_store_si512(columns[1] + 16 * q, b[q]);
        _mm512_store_si512(columns[2] + 16 * q, c[q]);
        _mm512_store_si512(columns[3] + 16 * q, d[q]);
    }
    for (int lane = 0; lane < Lanes; ++lane)
        for (int w = 0; w < 4; ++w)
            words[lane][w] = columns[w][lane];
}

}

bool Md5LanesKernels::hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool Md5LanesKernels::hasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

void Md5LanesKernels::runAvx2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    runAvx2Groups<1>(words, data, blocks);
}

void Md5LanesKernels::runAvx2x2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    runAvx2Groups<2>(words, data, blocks);
}

void Md5LanesKernels::runAvx512(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    runAvx512Groups<1>(words, data, blocks);
}

void Md5LanesKernels::runAvx512x2(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    runAvx512Groups<2>(words, data, blocks);
}

#endif
