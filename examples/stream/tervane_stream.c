/* SPDX-License-Identifier: Apache-2.0 */
/* The incremental interface as the README shows it: SHA-512 of a file of any
 * size in 64 KiB pieces, and AES-256-CBC of a file into the container that
 * `tervane encrypt --block 128 --key-bits 256` writes. Linked with the
 * library (-ltervane, or Tervane.lib).
 *
 *   tervane_stream IN OUT   prints IN's SHA-512 and encrypts IN into OUT under
 *                           the key in TERVANE_KEY (32 bytes) */
#include <stdio.h>

#include "tervane.h"

/* SHA-512 of a file of any size, in 64 KiB pieces; 1 on success. */
int sha512_file(FILE* file, unsigned char digest[TERVANE_SHA512_SIZE]) {
  static unsigned char piece[65536];
  tervane_digest_state state;
  size_t n;
  if (!tervane_digest_begin(&state, TERVANE_SHA512)) return 0;
  while ((n = fread(piece, 1, sizeof piece, file)) > 0) {
    if (!tervane_digest_update(&state, piece, (uint32_t)n)) return 0;
  }
  return tervane_digest_finish(&state, digest, TERVANE_SHA512_SIZE);
}

/* AES-256-CBC of `in` to `out`: the vector, then the ciphertext, PKCS#7-padded
 * (what `tervane encrypt --block 128 --key-bits 256` writes). key: 33 bytes, the
 * 32 key bytes and a NUL. */
int encrypt_file(FILE* in, FILE* out, const char key[33]) {
  static unsigned char piece[65536 + 16];
  unsigned char iv[16];
  tervane_cbc_state state;
  size_t n, pad, i;
  int ok = 1;
  if (!tervane_cbc_encrypt_begin(&state, 4, 8, iv, key)) return 0;
  fwrite(iv, 1, sizeof iv, out);
  do {
    n = fread(piece, 1, 65536, in);
    if (n < 65536) { /* the end: pad to whole blocks */
      for (pad = 16 - n % 16, i = 0; i < pad; ++i) piece[n + i] = (unsigned char)pad;
      n += pad;
    }
    ok = tervane_cbc_update(&state, piece, (uint32_t)n) && fwrite(piece, 1, n, out) == n;
  } while (ok && n == 65536);
  tervane_cbc_end(&state); /* the key schedule goes; refused only when already ended */
  return ok;
}

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  unsigned char digest[TERVANE_SHA512_SIZE];
  char key[33] = {0};
  const char* text = getenv("TERVANE_KEY");
  FILE* in;
  FILE* out;
  int i, ok;
  if (argc != 3 || text == NULL || strlen(text) != 32) {
    fprintf(stderr, "usage: TERVANE_KEY=<32 bytes> tervane_stream IN OUT\n");
    return 2;
  }
  memcpy(key, text, 32);
  in = fopen(argv[1], "rb");
  out = fopen(argv[2], "wb");
  if (in == NULL || out == NULL || !sha512_file(in, digest)) return 1;
  for (i = 0; i < TERVANE_SHA512_SIZE; ++i) printf("%02x", digest[i]);
  printf("  %s\n", argv[1]);
  rewind(in);
  ok = encrypt_file(in, out, key);
  memset(key, 0, sizeof key);
  fclose(in);
  return fclose(out) == 0 && ok ? 0 : 1;
}
