/* The Internet checksum lwIP runs over every segment it sends (LWIP_CHKSUM
 * in lwipopts.h): the non-inverted one's complement sum of the data as 16-bit
 * words in memory order, folded to 16 bits, as lwIP's own routine gives it,
 * but summed eight bytes at a time with end-around carry (one's complement
 * sums keep their 16-bit lanes whatever the word size). */
#include <stdint.h>
#include <string.h>

unsigned short vindle_lwip_chksum(const void* dataptr, int len) {
  const uint8_t* p = (const uint8_t*)dataptr;
  uint16_t edge = 0; /* a leading odd byte (high half) and a trailing one (low half) */
  int odd = ((uintptr_t)p & 1) != 0;
  if (odd && len > 0) {
    ((uint8_t*)&edge)[1] = *p++;
    len--;
  }
  uint64_t sum = 0;
  while (len >= 32) {
    uint64_t w[4];
    memcpy(w, p, sizeof w);
    for (int i = 0; i < 4; ++i) {
      sum += w[i];
      sum += sum < w[i];
    }
    p += 32;
    len -= 32;
  }
  while (len >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    sum += w;
    sum += sum < w;
    p += 8;
    len -= 8;
  }
  sum = (sum & 0xffffffffu) + (sum >> 32);
  sum = (sum & 0xffffffffu) + (sum >> 32);
  while (len >= 2) {
    uint16_t w;
    memcpy(&w, p, 2);
    sum += w;
    p += 2;
    len -= 2;
  }
  if (len > 0) ((uint8_t*)&edge)[0] = *p;
  sum += edge;
  while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
  if (odd) sum = ((sum & 0xffu) << 8) | ((sum >> 8) & 0xffu);
  return (unsigned short)sum;
}
