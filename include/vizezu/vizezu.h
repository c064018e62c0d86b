/* The vizezu library's C interface: lossless compression of 8-, 16- and 24-bit integer PCM
 * WAV files into .zaf streams, and their exact restoration.
 *
 * A converter holds the settings of conversions and what the last one did. Each
 * conversion reads through a read function and writes through a write function of the
 * caller's, or works on bytes in memory. Functions return VIZEZU_OK or the kind of
 * failure; after a failure, vizezu_failed_frame and vizezu_failed_offset tell where it
 * happened. What a failed conversion wrote stays written. A converter serves one
 * conversion at a time; different converters may be used from different threads. */
#ifndef VIZEZU_H
#define VIZEZU_H

#include <stddef.h>
#include <stdint.h>

#include "vizezu/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vizezu_status {
  VIZEZU_OK = 0,
  VIZEZU_ERROR_READ = 1,     /* the input could not be read, or ended early */
  VIZEZU_ERROR_FORMAT = 2,   /* the input is not a file the library can convert */
  VIZEZU_ERROR_WRITE = 3,    /* the output could not be written */
  VIZEZU_ERROR_MEMORY = 4,   /* the memory limit, or the system's memory, ran out */
  VIZEZU_ERROR_ARGUMENT = 5, /* a null pointer where one is needed */
  VIZEZU_ERROR_INTERNAL = 6, /* anything else; not expected */
  VIZEZU_ERROR_VERIFY = 7,   /* a frame just coded did not decode back to its samples: a
                                fault of the library or the machine, never of the input */
  VIZEZU_ERROR_CHANGED = 8   /* bytes read twice differed, or the input's size changed
                                while it was read: another program wrote to it */
} vizezu_status;

/* What a conversion has done: the frames coded or restored; the PCM bytes that went
 * into them (encoding) or came out (decoding); the stream's bytes, its header and frames
 * written (encoding) or its frames read (decoding), not the checksum block; the PCM
 * bytes of the whole file, as the WAV header (encoding) or the stream header (decoding)
 * states them; and, decoding, whether the stream carried its checksum block and all it
 * checks matched. */
typedef struct vizezu_progress {
  uint64_t frames;
  uint64_t audio_bytes;
  uint64_t stream_bytes;
  uint64_t audio_size;
  int checked;
} vizezu_progress;

/* Reads up to size bytes into buffer and returns how many: fewer only at the end of the
 * input, or when reading failed, which it tells by setting *failed to nonzero. */
typedef size_t (*vizezu_read_fn)(void* context, void* buffer, size_t size, int* failed);

/* Moves the next read as fseek does: to offset bytes from the start (VIZEZU_SEEK_SET),
 * from where it stands (VIZEZU_SEEK_CUR) or from the end (VIZEZU_SEEK_END). Returns the
 * new position from the start, or -1 when it cannot. */
typedef int64_t (*vizezu_seek_fn)(void* context, int64_t offset, int whence);
#define VIZEZU_SEEK_SET 0
#define VIZEZU_SEEK_CUR 1
#define VIZEZU_SEEK_END 2

/* Writes size bytes and returns how many were stored: fewer when writing failed. */
typedef size_t (*vizezu_write_fn)(void* context, const void* buffer, size_t size);

/* Called once the input's header is accepted (frames 0) and after every frame written,
 * on the thread that called the conversion, in frame order. */
typedef void (*vizezu_progress_fn)(void* context, const vizezu_progress* progress);

/* Returned for a failure in a file's header or behind its last frame. */
#define VIZEZU_NO_FRAME UINT64_MAX

typedef struct vizezu_converter vizezu_converter;

/* A converter with one thread, the default memory limit (1 GiB) and no progress
 * function; null when there is no memory for it. */
VIZEZU_API vizezu_converter* vizezu_converter_new(void);
VIZEZU_API void vizezu_converter_free(vizezu_converter* converter);

/* Frames coded at once (0 counts as 1); the output does not depend on it. */
VIZEZU_API void vizezu_set_threads(vizezu_converter* converter, unsigned threads);
/* Bytes a conversion may hold; a frame that cannot fit fails with VIZEZU_ERROR_MEMORY. */
VIZEZU_API void vizezu_set_memory_limit(vizezu_converter* converter, uint64_t bytes);
/* Nonzero: encoding decodes each frame again right after coding it and compares it with
 * its samples before writing it (VIZEZU_ERROR_VERIFY on a mismatch). */
VIZEZU_API void vizezu_set_verify(vizezu_converter* converter, int verify);
/* Nonzero: encoding writes the second stream version, smaller and slower (24-bit, 32-bit
 * and float audio, and more than 2 GiB of it, are always written in it). */
VIZEZU_API void vizezu_set_extra(vizezu_converter* converter, int extra);
VIZEZU_API void vizezu_set_progress(vizezu_converter* converter, vizezu_progress_fn progress,
                                    void* context);

/* WAV to .zaf, and back. Through read functions the input is read once, front to back:
 * a WAV file whose data size is left open (0xFFFFFFFF, or 0 in a RIFF of size 0 or
 * 0xFFFFFFFF) is refused, and its bytes before the audio are held in memory. Decoding
 * checks the stream's checksum block after the frames; as written output cannot be
 * rewritten through a write function, a stream of a file that had other bytes around
 * its audio than the canonical 44-byte header fails with VIZEZU_ERROR_FORMAT there
 * (its samples written under the canonical header). */
VIZEZU_API vizezu_status vizezu_encode(vizezu_converter* converter, vizezu_read_fn read,
                                       void* read_context, vizezu_write_fn write,
                                       void* write_context);
VIZEZU_API vizezu_status vizezu_decode(vizezu_converter* converter, vizezu_read_fn read,
                                       void* read_context, vizezu_write_fn write,
                                       void* write_context);

/* The same through an input that can seek as well (seek takes read_context): encoding
 * takes a data size left open and reads the bytes before the audio again rather than
 * holding them; decoding checks the checksum block before anything is written and
 * restores the original file byte for byte. Positions are counted from where the input
 * stands when the conversion starts. */
VIZEZU_API vizezu_status vizezu_encode_seekable(vizezu_converter* converter, vizezu_read_fn read,
                                                vizezu_seek_fn seek, void* read_context,
                                                vizezu_write_fn write, void* write_context);
VIZEZU_API vizezu_status vizezu_decode_seekable(vizezu_converter* converter, vizezu_read_fn read,
                                                vizezu_seek_fn seek, void* read_context,
                                                vizezu_write_fn write, void* write_context);

/* The same over bytes in memory, which can be read anywhere: neither limit of read
 * functions applies. On success *output holds *output_size bytes, to be released with
 * vizezu_free; on failure *output is null. */
VIZEZU_API vizezu_status vizezu_encode_memory(vizezu_converter* converter, const void* input,
                                              size_t input_size, void** output,
                                              size_t* output_size);
VIZEZU_API vizezu_status vizezu_decode_memory(vizezu_converter* converter, const void* input,
                                              size_t input_size, void** output,
                                              size_t* output_size);
VIZEZU_API void vizezu_free(void* output);

/* The counts of the converter's last conversion, and where it failed: the frame,
 * counting from 0, or VIZEZU_NO_FRAME, and the offset of the record that failed in
 * the input (read and format failures) or the output (write failures). */
VIZEZU_API vizezu_progress vizezu_last_progress(const vizezu_converter* converter);
VIZEZU_API uint64_t vizezu_failed_frame(const vizezu_converter* converter);
VIZEZU_API uint64_t vizezu_failed_offset(const vizezu_converter* converter);
/* Why the last conversion's input was refused, in a few words ("floating-point
 * samples"), or null when the status says it all. */
VIZEZU_API const char* vizezu_failed_reason(const vizezu_converter* converter);

/* A sentence for a status, and the library's version ("1.5" and so on: the version of
 * the sources it was built from). */
VIZEZU_API const char* vizezu_status_text(vizezu_status status);
VIZEZU_API const char* vizezu_version(void);

#ifdef __cplusplus
}
#endif

#endif
