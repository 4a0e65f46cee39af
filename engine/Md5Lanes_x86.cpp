// GCC 12 warns inside its own AVX-512 header about the placeholder register
// that the unmasked shuffles pass on; ours are all initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/Md5LanesKernels.h"

#if KELVANE_MD5_LANES_X86

#include <immintrin.h>

// Each kernel is compiled for its own instruction set through target
// attributes, so the rest of the build runs on any x86-64; the processor
// check in Md5Lanes decides which one may run.

namespace {

constexpr size_t BlockSize = 64;

// ---- AVX2: 8 lanes, one 32-bit word of each lane per register ----

__attribute__((target("avx2"))) inline __m256i F8(__m256i b, __m256i c, __m256i d)
{
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}

__attribute__((target("avx2"))) inline __m256i G8(__m256i b, __m256i c, __m256i d)
{
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}

__attribute__((target("avx2"))) inline __m256i H8(__m256i b, __m256i c, __m256i d)
{
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
}

__attribute__((target("avx2"))) inline __m256i I8(__m256i b, __m256i c, __m256i d)
{
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

template<int S>
__attribute__((target("avx2"))) inline __m256i rotl8(__m256i x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

// Word j of every lane's block into m[j]: two 8 x 8 transposes of 32-bit
// words, one per half block, instead of 16 gathers.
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

// The message word and the constant are added first: they do not wait for
// the previous step.
#define KELVANE_STEP8(fn, a, b, c, d, g, k, s)                                                            \
    a = _mm256_add_epi32(b, rotl8<s>(_mm256_add_epi32(                                                   \
                                _mm256_add_epi32(a, _mm256_add_epi32(m[g], _mm256_set1_epi32(static_cast<int>(k)))), \
                                fn##8(b, c, d))));

// ---- AVX-512: 16 lanes; rotations and the round functions are one instruction each ----

// The truth tables of the round functions over (b, c, d) for vpternlogd.
__attribute__((target("avx512f"))) inline __m512i F16(__m512i b, __m512i c, __m512i d)
{
    return _mm512_ternarylogic_epi32(b, c, d, 0xca);
}

__attribute__((target("avx512f"))) inline __m512i G16(__m512i b, __m512i c, __m512i d)
{
    return _mm512_ternarylogic_epi32(b, c, d, 0xe4);
}

__attribute__((target("avx512f"))) inline __m512i H16(__m512i b, __m512i c, __m512i d)
{
    return _mm512_ternarylogic_epi32(b, c, d, 0x96);
}

__attribute__((target("avx512f"))) inline __m512i I16(__m512i b, __m512i c, __m512i d)
{
    return _mm512_ternarylogic_epi32(b, c, d, 0x39);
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

#define KELVANE_STEP16(fn, a, b, c, d, g, k, s)                                                           \
    a = _mm512_add_epi32(b, _mm512_rol_epi32(_mm512_add_epi32(                                           \
                                _mm512_add_epi32(a, _mm512_add_epi32(m[g], _mm512_set1_epi32(static_cast<int>(k)))), \
                                fn##16(b, c, d)), s));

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

__attribute__((target("avx2"))) void Md5LanesKernels::runAvx2(quint32 (*words)[4], const unsigned char* const* data,
                                                             size_t blocks)
{
    alignas(32) quint32 columns[4][8];
    for (int lane = 0; lane < 8; ++lane)
        for (int w = 0; w < 4; ++w)
            columns[w][lane] = words[lane][w];
    __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[0]));
    __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[1]));
    __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[2]));
    __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[3]));
    for (size_t block = 0; block < blocks; ++block) {
        __m256i m[16];
        loadWords8(data, block * BlockSize, m);
        const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
        KELVANE_MD5_STEPS(KELVANE_STEP8)
        a = _mm256_add_epi32(a, a0);
        b = _mm256_add_epi32(b, b0);
        c = _mm256_add_epi32(c, c0);
        d = _mm256_add_epi32(d, d0);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns[0]), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns[1]), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns[2]), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns[3]), d);
    for (int lane = 0; lane < 8; ++lane)
        for (int w = 0; w < 4; ++w)
            words[lane][w] = columns[w][lane];
}

__attribute__((target("avx512f"))) void Md5LanesKernels::runAvx512(quint32 (*words)[4],
                                                                  const unsigned char* const* data, size_t blocks)
{
    alignas(64) quint32 columns[4][16];
    for (int lane = 0; lane < 16; ++lane)
        for (int w = 0; w < 4; ++w)
            columns[w][lane] = words[lane][w];
    __m512i a = _mm512_load_si512(columns[0]);
    __m512i b = _mm512_load_si512(columns[1]);
    __m512i c = _mm512_load_si512(columns[2]);
    __m512i d = _mm512_load_si512(columns[3]);
    for (size_t block = 0; block < blocks; ++block) {
        __m512i m[16];
        loadWords16(data, block * BlockSize, m);
        const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
        KELVANE_MD5_STEPS(KELVANE_STEP16)
        a = _mm512_add_epi32(a, a0);
        b = _mm512_add_epi32(b, b0);
        c = _mm512_add_epi32(c, c0);
        d = _mm512_add_epi32(d, d0);
    }
    _mm512_store_si512(columns[0], a);
    _mm512_store_si512(columns[1], b);
    _mm512_store_si512(columns[2], c);
    _mm512_store_si512(columns[3], d);
    for (int lane = 0; lane < 16; ++lane)
        for (int w = 0; w < 4; ++w)
            words[lane][w] = columns[w][lane];
}

#endif
