// The row-pair kernel for processors with AVX2; compiled with -mavx2 and
// chosen at run time. 32 pixels of both rows per step.
// Luma in 16-bit lanes: each pixel's bytes reordered to R G G B, so that one
// unsigned-by-signed multiply-add gives 47R + 80G and 77G + 16B, both below
// 32768; their sum (157G in all) stays below 65536.
// Chroma in 32-bit lanes: R and B, G and A in the 16-bit halves of each
// pixel; the 2 × 2 sums by adding the rows and then the neighbouring pixel,
// after which one multiply-add gives Cb and Cr side by side.
#include <immintrin.h>

#define NV12_ROWS_NAME nv12RowsAVX2Tail
#include "screen/nv12_rows.inc"

namespace {

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
template <bool aligned>
inline void keep(uint8_t* p, __m256i v) {
  if constexpr (aligned)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 32 pixels (four vectors of eight) to 32 luma bytes.
inline __m256i luma32(const __m256i px[4]) {
  const __m256i rggb = _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14,  //
                                        0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14);
  const __m256i coef = _mm256_setr_epi8(47, 80, 77, 16, 47, 80, 77, 16, 47, 80, 77, 16, 47, 80, 77, 16,  //
                                        47, 80, 77, 16, 47, 80, 77, 16, 47, 80, 77, 16, 47, 80, 77, 16);
  // (y + 128) >> 8, then + 16: the 16 folded in as 16 × 256.
  const __m256i round = _mm256_set1_epi16(128 + 16 * 256);
  __m256i m[4];
  for (int k = 0; k < 4; k++) m[k] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(px[k], rggb), coef);
  // Within each 128-bit lane: pixels 0–3 of the first vector, then of the second.
  __m256i a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m[0], m[1]), round), 8);
  __m256i b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m[2], m[3]), round), 8);
  // Groups of four pixels now in the order 0 8 16 24 | 4 12 20 28.
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// 8 pixels of each row (4 blocks) to Cb, Cr, Cb, Cr, ... in 32-bit lanes.
inline __m256i chroma8(__m256i p0, __m256i p1) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  __m256i rb = _mm256_add_epi16(_mm256_and_si256(p0, low), _mm256_and_si256(p1, low));
  __m256i ga = _mm256_add_epi16(_mm256_srli_epi16(p0, 8), _mm256_srli_epi16(p1, 8));
  // Adding the neighbour's halves: the block's sums in both pixels of it.
  rb = _mm256_add_epi16(rb, _mm256_shuffle_epi32(rb, 0xB1));
  ga = _mm256_add_epi16(ga, _mm256_shuffle_epi32(ga, 0xB1));
  const __m256i two = _mm256_set1_epi16(2);
  rb = _mm256_srli_epi16(_mm256_add_epi16(rb, two), 2);
  ga = _mm256_srli_epi16(_mm256_add_epi16(ga, two), 2);
  // Left pixel of a block: the Cb coefficients; right pixel: the Cr ones.
  const __m256i cRB = _mm256_setr_epi16(-26, 113, 112, -10, -26, 113, 112, -10, -26, 113, 112, -10, -26, 113, 112, -10);
  const __m256i cGA = _mm256_setr_epi16(-87, 0, -102, 0, -87, 0, -102, 0, -87, 0, -102, 0, -87, 0, -102, 0);
  // (x + 128) >> 8 rounding down, then + 128: the 128 folded in as 128 × 256.
  const __m256i round = _mm256_set1_epi32(128 + 128 * 256);
  __m256i c = _mm256_add_epi32(_mm256_madd_epi16(rb, cRB), _mm256_madd_epi16(ga, cGA));
  return _mm256_srai_epi32(_mm256_add_epi32(c, round), 8);
}

// Four vectors of eight 32-bit values (0…255) to 32 bytes in order.
inline __m256i pack32(__m256i a, __m256i b, __m256i c, __m256i d) {
  __m256i ab = _mm256_packs_epi32(a, b), cd = _mm256_packs_epi32(c, d);  // per lane: a0-3 b0-3 | a4-7 b4-7
  // Groups of four values in the order a0 b0 c0 d0 | a4 b4 c4 d4 (by their vector and first index).
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

template <bool aligned>
void rowsWith(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int n, uint8_t* keep0,
              uint8_t* keep1) {
  const __m256i lo = _mm256_set1_epi8(16), hi = _mm256_set1_epi8(static_cast<char>(240));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8_t* s0 = r0 + 4 * i;
    const uint8_t* s1 = r1 + 4 * i;
    __m256i a[4], b[4];
    for (int k = 0; k < 4; k++) {
      a[k] = load(s0 + 32 * k);
      b[k] = load(s1 + 32 * k);
      keep<aligned>(keep0 + 4 * i + 32 * k, a[k]);
      keep<aligned>(keep1 + 4 * i + 32 * k, b[k]);
    }
    store(y0 + i, luma32(a));
    store(y1 + i, luma32(b));
    __m256i c = pack32(chroma8(a[0], b[0]), chroma8(a[1], b[1]), chroma8(a[2], b[2]), chroma8(a[3], b[3]));
    store(uv + i, _mm256_min_epu8(_mm256_max_epu8(c, lo), hi));
  }
  if (i < n) nv12RowsAVX2Tail(r0 + 4 * i, r1 + 4 * i, y0 + i, y1 + i, uv + i, n - i, keep0 + 4 * i, keep1 + 4 * i);
  if (aligned) _mm_sfence();
}

}  // namespace

// The pixels go to keep0 and keep1 from the registers they were loaded into;
// with non-temporal stores where aligned, since they are read again only at
// the next picture.
void nv12RowsAVX2(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int n,
                  uint8_t* keep0, uint8_t* keep1) {
  if (((reinterpret_cast<uintptr_t>(keep0) | reinterpret_cast<uintptr_t>(keep1)) & 31) == 0)
    rowsWith<true>(r0, r1, y0, y1, uv, n, keep0, keep1);
  else
    rowsWith<false>(r0, r1, y0, y1, uv, n, keep0, keep1);
}
