/* ksxhtb2txt: turns a host trace buffer file into one text line per record. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "htb_decoder.h"
#include "htb_format_table.h"
#include "htb_integrity.h"
#include "htb_trace_input.h"

/* Checks the format table, takes the options, then alternates one read pass into the ring with one
   decode pass over it until a read comes up short. Program owns the path, the ring and the
   decoder. Once option parsing has begun, each exit goes through finish(), which writes out
   pending text, frees what was built so far and settles the exit status. */
typedef struct Program {
  TraceInput input;
  HtbDecoder *decoder;
} Program;

static void print_usage(void)
{
  fputs("Options:\n\t -bin FILE\tBinary trace buffer\n", stderr);
}

/* Writes out what was decoded, releases everything and gives the exit
 * status: output that could not be written is a failure too. */
static int finish(Program *program, int status)
{
  int writeError;
  if (program->decoder) {
    writeError = htb_decoder_flush(program->decoder);
  } else {
    /* Without a decoder, stdout may still hold the "Using Bin" line. errno is cleared first
       because ferror() can report an earlier failure without setting it; EIO then keeps the result
       non-zero. */
    errno = 0;
    writeError = fflush(stdout) != 0 || ferror(stdout) ? (errno ? errno : EIO) : 0;
  }
  if (writeError) {
    fprintf(stderr, "Couldn't write the decoded trace (%s)\n", strerror(writeError));
    status = 1;
  }
  htb_decoder_destroy(program->decoder);
  /* Ring and path may still be NULL after an early failure; both calls accept that. */
  trace_ring_destroy(program->input.ring);
  free(program->input.path);
  return status;
}

/* Takes the arguments as option and value pairs; 1 when a path was taken. */
static int parse_command_line(Program *program, int argc, char **argv)
{
  if (argc < 2) {
    fputs("At least one of the Bin or Text input files should be provided\n", stderr);
    print_usage();
    return 0;
  }
  for (int i = 1; i < argc; i += 2) {
    if (strncmp(argv[i], "-bin", 4) != 0) {
      fprintf(stderr, "Unknown command line option <%s>\n", argv[i]);
      print_usage();
      return 0;
    }
    if (program->input.path) {
      fputs("Provide either text or binary file as input\n", stderr);
      return 0;
    }
    if (i + 1 >= argc) {
      fputs("Need to provide a trace buffer binary file\n", stderr);
      print_usage();
      return 0;
    }
    program->input.path = strdup(argv[i + 1]);
    if (!program->input.path) {
      fputs("Memory allocation failed for input file name\n", stderr);
      return 0;
    }
    program->input.reader = read_trace_chunk;
    printf("Using Bin: %s\n", program->input.path);
  }
  return 1;
}

int main(int argc, char **argv)
{
  if (!htb_integrity_check(HTBFormatTable, HTBFormatTableRows, stderr)) {
    fputs("Integrity check failed\n", stderr);
    return 1;
  }

  /* Everything starts out empty so that finish() can run even when parsing stops at the first
     option. */
  Program program = {{NULL, NULL, 0, NULL}, NULL};
  if (!parse_command_line(&program, argc, argv))
    return finish(&program, 1);

  program.input.ring = trace_ring_create(HTB_RING_WORDS);
  program.decoder = htb_decoder_create(HTBFormatTable, HTBFormatTableRows, stdout, stderr);
  if (!program.input.ring || !program.decoder) {
    fputs("Memory problem allocating the parsing buffer\n", stderr);
    return finish(&program, 1);
  }

  for (;;) {
    int endOfInput = 0;
    if (!program.input.reader(&program.input, &endOfInput)) {
      fputs("Some problem processing the input trace file\n", stderr);
      return finish(&program, 1);
    }
    htb_decode_pass(program.decoder, program.input.ring);
    if (htb_decoder_write_error(program.decoder))
      return finish(&program, 1);
    /* Tested after decoding, because a short read can still deliver words. A file of exactly
       0xc000 words fills the empty ring without coming up short, so one more pass reads nothing
       and ends the loop. */
    if (endOfInput)
      return finish(&program, 0);
  }
}
