/* Decodes a .zaf stream into memory through the library's C interface, says what the
 * restored WAV file holds, and writes it out when asked:
 *
 *   decode_to_memory FILE.zaf [OUT.wav]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vizezu/vizezu.h>

/* Assembles the bytes from the highest address down, so 44 AC 00 00 with bytes 4 gives 0xAC44,
   which is 44100. */
static unsigned little_endian(const unsigned char* p, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

static unsigned char* read_whole_file(const char* name, size_t* size) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return NULL;
  /* The buffer doubles from 64 KiB whenever a read fills it. A short read ends the loop, and a
     failed realloc or a read error frees the bytes and returns NULL. */
  size_t capacity = 1 << 16, used = 0;
  unsigned char* bytes = malloc(capacity);
  while (bytes != NULL) {
    used += fread(bytes + used, 1, capacity - used, f);
    if (used < capacity) break;
    unsigned char* larger = realloc(bytes, capacity *= 2);
    if (larger == NULL) free(bytes);
    bytes = larger;
  }
  if (ferror(f)) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  *size = used;
  return bytes;
}

int main(int argc, char** argv) {
  /* Exit status 2 marks bad usage, and 1 marks any other failure. */
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: decode_to_memory FILE.zaf [OUT.wav]\n");
    return 2;
  }
  size_t stream_size = 0;
  unsigned char* stream = read_whole_file(argv[1], &stream_size);
  if (stream == NULL) {
    perror(argv[1]);
    return 1;
  }

  vizezu_converter* converter = vizezu_converter_new();
  if (converter == NULL) {
    fprintf(stderr, "no memory\n");
    return 1;
  }
  vizezu_set_threads(converter, 2);
  void* wav = NULL;
  size_t wav_size = 0;
  const vizezu_status status =
      vizezu_decode_memory(converter, stream, stream_size, &wav, &wav_size);
  int result = 0;
  if (status != VIZEZU_OK) {
    /* The converter reports the frame and the offset at which decoding failed. */
    fprintf(stderr, "%s: %s (frame %llu, offset %llu)\n", argv[1], vizezu_status_text(status),
            (unsigned long long)vizezu_failed_frame(converter),
            (unsigned long long)vizezu_failed_offset(converter));
    result = 1;
  } else {
    /* The fields are read at the fixed offsets of a 44-byte WAV header, whose 16-byte 'fmt ' chunk
       follows 'WAVE' with 'data' right after it. Those offsets hold channels at 22, rate at 24,
       bits per sample at 34 and the data size at 40. */
    const unsigned char* h = wav;
    const vizezu_progress done = vizezu_last_progress(converter);
    printf("%s: %u channels, %u Hz, %u bits, %u bytes of samples in %llu frames (vizezu %s)\n",
           argv[1], little_endian(h + 22, 2), little_endian(h + 24, 4), little_endian(h + 34, 2),
           little_endian(h + 40, 4), (unsigned long long)done.frames, vizezu_version());
    if (argc == 3) {
      FILE* out = fopen(argv[2], "wb");
      /* The tests run in order, so fwrite and fclose are reached only after fopen succeeded, and
         any failure is reported through perror. */
      if (out == NULL || fwrite(wav, 1, wav_size, out) != wav_size || fclose(out) != 0) {
        perror(argv[2]);
        result = 1;
      }
    }
  }
  vizezu_free(wav);
  vizezu_converter_free(converter);
  free(stream);
  return result;
}
