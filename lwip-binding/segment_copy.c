/* The copy of a flow's data into the segments lwIP sends (TCP_DATA_MEMCPY in
 * lwipopts.h). The next to read a segment is the device writer's thread, on
 * another core, which copies it into the kernel's packet. Segment buffers
 * come back from the allocator soon after that read, still held in the
 * writer's cache, and an ordinary copy into them waits on each line's
 * transfer back from that core: on the TUN bench such copies ran at about
 * 3 GB/s, where the same copy into lines nobody else holds runs at 40. A
 * large copy is therefore written with non-temporal stores, which claim the
 * lines without reading them; the writer's later read then comes from
 * memory, which costs the writer less than the transfers cost the loop.
 * Small copies (headers, short replies) stay ordinary: a partly written line
 * would be read anyway. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

void* vindle_lwip_segment_copy(void* dst, const void* src, size_t len) {
#if defined(__x86_64__) && defined(__SSE2__)
  enum { kLine = 64, kStreamFrom = 4096 };
  if (len < kStreamFrom) return memcpy(dst, src, len);
  uint8_t* d = (uint8_t*)dst;
  const uint8_t* s = (const uint8_t*)src;
  size_t head = (kLine - ((uintptr_t)d & (kLine - 1))) & (kLine - 1);
  memcpy(d, s, head);
  d += head;
  s += head;
  len -= head;
  for (; len >= kLine; d += kLine, s += kLine, len -= kLine) {
    __m128i a = _mm_loadu_si128((const __m128i*)s);
    __m128i b = _mm_loadu_si128((const __m128i*)(s + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(s + 32));
    __m128i e = _mm_loadu_si128((const __m128i*)(s + 48));
    _mm_stream_si128((__m128i*)d, a);
    _mm_stream_si128((__m128i*)(d + 16), b);
    _mm_stream_si128((__m128i*)(d + 32), c);
    _mm_stream_si128((__m128i*)(d + 48), e);
  }
  memcpy(d, s, len);
  /* Non-temporal stores are not ordered with later ones: the segment must be
     whole in memory before the frame that carries it is handed over. */
  _mm_sfence();
  return dst;
#else
  return memcpy(dst, src, len);
#endif
}
