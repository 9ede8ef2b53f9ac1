/*
 * Damages a recorded schedule on purpose: the input file is read whole into memory, each fault
 * turns the record list into a new one, and the last list is written out. A later fault therefore
 * works on what the earlier ones left, and the order of the faults matters. One random state runs
 * through all of them, so the same input, faults and seed give the same output. Fault descriptions
 * come from a text form that is checked before any of its values are stored.
 */
#include "tools/replay/faults.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Owns its bytes: push allocates them and release frees them. */
typedef struct Record {
  double time;
  int pipe;
  uint32_t length;
  uint8_t *bytes;
} Record;

typedef struct Records {
  Record *r;
  size_t n, cap;
} Records;

/* splitmix64: small, seeded, the same sequence everywhere. */
static uint64_t next_u64(uint64_t *s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
/* The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so a flip rate of
   1 flips every bit. */
static double next_unit(uint64_t *s) { return (double)(next_u64(s) >> 11) * (1.0 / 9007199254740992.0); }

/* Appends a copy of the bytes; with bytes NULL the new block is left unset and the caller must
   fill it. Returns 0 when memory runs out, with the earlier records still in the list for release. */
static int push(Records *v, double time, int pipe, const uint8_t *bytes, uint32_t length) {
  if (v->n == v->cap) {
    const size_t cap = v->cap ? 2 * v->cap : 1024;
    Record *r = (Record *)realloc(v->r, cap * sizeof *r);
    if (r == NULL) return 0;
    /* Stored before the next allocation can fail, because realloc has already given up the old
       block. */
    v->r = r, v->cap = cap;
  }
  uint8_t *b = (uint8_t *)malloc(length);
  if (b == NULL) return 0;
  if (bytes != NULL) memcpy(b, bytes, length);
  v->r[v->n++] = (Record){time, pipe, length, b};
  return 1;
}

/* Leaves an empty list, so it can be called again or the list reused. */
static void release(Records *v) {
  for (size_t i = 0; i < v->n; ++i) free(v->r[i].bytes);
  free(v->r);
  v->r = NULL, v->n = v->cap = 0;
}

static int pipe_of(const char *name) {
  if (strcmp(name, "rover") == 0) return ORBILINK_PIPE_ROVER;
  if (strcmp(name, "base") == 0) return ORBILINK_PIPE_BASE;
  if (strcmp(name, "imu") == 0) return ORBILINK_PIPE_IMU;
  return -1;
}

int orbilink_fault_parse(const char *text, orbilink_fault *f) {
  /* The index of the match is cast to orbilink_fault_kind, so the order here must follow that
     enum. */
  static const char *const kinds[] = {"drop", "garbage", "truncate", "flip", "duplicate", "swap", "swapframes", "reverse"};
  if (text == NULL || f == NULL) return ORBILINK_FAULT_ERR_SPEC;
  char kind[16], pipe[16];
  double from = 0, to = 0, value = 0;
  /* The count tells whether a value was given: "drop,base,10,20" yields 4 and is accepted, while
     "flip,rover,10,20" also yields 4 and is refused below for want of its rate. */
  const int n = sscanf(text, "%15[a-z],%15[a-z],%lf,%lf,%lf", kind, pipe, &from, &to, &value);
  if (n < 4) return ORBILINK_FAULT_ERR_SPEC;
  int k = -1;
  for (int i = 0; i < (int)(sizeof kinds / sizeof kinds[0]); ++i)
    if (strcmp(kind, kinds[i]) == 0) k = i;
  const int p = pipe_of(pipe);
  if (k < 0 || p < 0 || !isfinite(from) || !isfinite(to) || to <= from) return ORBILINK_FAULT_ERR_SPEC;
  const int needs_value = k == ORBILINK_FAULT_GARBAGE || k == ORBILINK_FAULT_FLIP || k == ORBILINK_FAULT_SWAP_FRAMES;
  if (needs_value != (n == 5)) return ORBILINK_FAULT_ERR_SPEC;
  /* Written as a negated range so that NAN, which fails every comparison, is refused too. */
  if (k == ORBILINK_FAULT_GARBAGE && !(value >= 1 && value <= ORBILINK_SCHEDULE_MAX_BYTES && value == floor(value)))
    return ORBILINK_FAULT_ERR_SPEC;
  if (k == ORBILINK_FAULT_FLIP && !(value > 0 && value <= 1)) return ORBILINK_FAULT_ERR_SPEC;
  if (k == ORBILINK_FAULT_SWAP_FRAMES && value != 0 && value != 1) return ORBILINK_FAULT_ERR_SPEC;
  /* Reached only after all checks, so a refused text leaves *f unchanged. */
  f->kind = (orbilink_fault_kind)k;
  f->pipe = p;
  f->from = from, f->to = to, f->value = value;
  return 0;
}

/* The window is relative to the schedule's start and half open: with 10 to 20, a record at start +
   20 is outside, and adjoining windows never share a record. */
static int inside(const orbilink_fault *f, double start, const Record *r) {
  return r->pipe == f->pipe && r->time >= start + f->from && r->time < start + f->to;
}

/* Length of the RTCM 3 frame at b (n bytes left), or n when no whole frame starts there: the
 * rest then counts as one piece. */
static uint32_t frame_length(const uint8_t *b, uint32_t n) {
  if (n < 6 || b[0] != 0xD3) return n;
  /* Ten bits of payload length plus 3 header and 3 CRC bytes: a length field of 19 gives 25. The
     result is at least 1 while bytes remain, so the cutting loops advance. */
  const uint32_t len = (((uint32_t)b[1] & 3u) << 8 | b[2]) + 6u;
  return len <= n ? len : n;
}

static int is_msm(const uint8_t *b, uint32_t n) {
  if (n < 6 || b[0] != 0xD3) return 0;
  /* The 12-bit message number opens the payload: bytes 0x43 0x50 give 0x435, 1077. The last digit
     must then be 1 to 7, which passes over 1078 to 1080. */
  const int number = (b[3] << 4) | (b[4] >> 4);
  return number >= 1071 && number <= 1127 && number % 10 >= 1 && number % 10 <= 7;
}

/* Points into the input records without copying, so these must live until the pieces have been
   pushed. */
typedef struct Piece {
  double time;
  const uint8_t *bytes;
  uint32_t length;
} Piece;

/* The frame faults: the records inside are cut into frames, the frames moved, and every record
 * goes out in time order, those inside as one record per frame. */
static int apply_frames(const orbilink_fault *f, double start, Records *in, Records *out, orbilink_fault_counts *c) {
  /* Counts the pieces first, with the same cutting as the fill below, so the array fits exactly. */
  size_t n = 0;
  for (size_t i = 0; i < in->n; ++i)
    if (inside(f, start, &in->r[i]))
      for (uint32_t at = 0; at < in->r[i].length; ++n) at += frame_length(in->r[i].bytes + at, in->r[i].length - at);
  Piece *p = (Piece *)malloc((n ? n : 1) * sizeof *p);
  if (p == NULL) return 0;
  size_t k = 0;
  for (size_t i = 0; i < in->n; ++i) {
    const Record *r = &in->r[i];
    if (!inside(f, start, r)) continue;
    ++c->hit;
    for (uint32_t at = 0; at < r->length;) {
      const uint32_t len = frame_length(r->bytes + at, r->length - at);
      p[k++] = (Piece){r->time, r->bytes + at, len};
      at += len;
    }
  }
  if (f->kind == ORBILINK_FAULT_SWAP_FRAMES) {
    /* The value is the index of the first piece to move: A B C D E becomes B A D C E with 0 and A
       C B E D with 1. Times stay with the places. */
    for (size_t a = (size_t)f->value; a + 1 < n; a += 2) {
      const Piece x = p[a];
      p[a].bytes = p[a + 1].bytes, p[a].length = p[a + 1].length;
      p[a + 1].bytes = x.bytes, p[a + 1].length = x.length;
    }
  } else {
    /* Per record time: the observation frames' places keep their order, their bytes go in
     * reverse. */
    for (size_t a = 0; a < n;) {
      /* Pieces of equal time form one group, even when they come from several records. */
      size_t b = a;
      while (b < n && p[b].time == p[a].time) ++b;
      size_t lo = a, hi = b;
      /* Closes in from both ends, stepping over other messages: 1005, M1, M2, 1230, M3 becomes
         1005, M3, M2, 1230, M1, where M are observation frames. */
      for (;;) {
        while (lo < hi && !is_msm(p[lo].bytes, p[lo].length)) ++lo;
        while (hi > lo && !is_msm(p[hi - 1].bytes, p[hi - 1].length)) --hi;
        if (hi - lo < 2) break;
        const Piece x = p[lo];
        p[lo].bytes = p[hi - 1].bytes, p[lo].length = p[hi - 1].length;
        p[hi - 1].bytes = x.bytes, p[hi - 1].length = x.length;
        ++lo, --hi;
      }
      a = b;
    }
  }
  int ok = 1;
  k = 0;
  for (size_t i = 0; ok && i < in->n; ++i) {
    const Record *r = &in->r[i];
    if (!inside(f, start, r)) {
      ok = push(out, r->time, r->pipe, r->bytes, r->length);
      continue;
    }
    /* The record's places: as many pieces as it was cut into. */
    for (uint32_t at = 0; ok && at < r->length; ++k) {
      /* Steps by the original lengths, since the piece now at place k may be longer or shorter
         than the one cut here. */
      at += frame_length(r->bytes + at, r->length - at);
      ok = push(out, p[k].time, r->pipe, p[k].bytes, p[k].length);
    }
  }
  free(p);
  return ok;
}

/* One fault over the records: `in` is consumed into `out`. */
static int apply_one(const orbilink_fault *f, double start, Records *in, Records *out, uint64_t *seed,
                     orbilink_fault_counts *c) {
  if (f->kind == ORBILINK_FAULT_SWAP_FRAMES || f->kind == ORBILINK_FAULT_REVERSE) return apply_frames(f, start, in, out, c);
  if (f->kind == ORBILINK_FAULT_SWAP) {
    /* The bytes of the 1st and 2nd, 3rd and 4th ... record inside change places; each place
     * keeps its time, so the schedule stays in time order. */
    Record *first = NULL;
    for (size_t i = 0; i < in->n; ++i) {
      Record *r = &in->r[i];
      if (!inside(f, start, r)) continue;
      if (first == NULL) {
        first = r;
        continue;
      }
      /* Only pointers and lengths change hands, so each buffer keeps exactly one owner. An
         unpaired last record stays as it is. */
      uint8_t *bytes = first->bytes;
      const uint32_t length = first->length;
      first->bytes = r->bytes, first->length = r->length;
      r->bytes = bytes, r->length = length;
      first = NULL;
    }
  }
  for (size_t i = 0; i < in->n; ++i) {
    Record *r = &in->r[i];
    if (!inside(f, start, r)) {
      if (!push(out, r->time, r->pipe, r->bytes, r->length)) return 0;
      continue;
    }
    /* Counted per fault, so a record hit by two faults counts twice. */
    ++c->hit;
    switch (f->kind) {
      case ORBILINK_FAULT_DROP:
        c->bytes_removed += r->length;
        break;
      case ORBILINK_FAULT_GARBAGE: {
        if (!push(out, r->time, r->pipe, r->bytes, r->length)) return 0;
        const uint32_t n = (uint32_t)f->value;
        if (!push(out, r->time, r->pipe, NULL, n)) return 0;
        /* Taken after the push, which may have moved the array. The garbage is a record of its
           own, right behind the intact one and at the same time. */
        uint8_t *g = out->r[out->n - 1].bytes;
        for (uint32_t b = 0; b < n; ++b) g[b] = (uint8_t)next_u64(seed);
        c->bytes_added += n;
        break;
      }
      case ORBILINK_FAULT_TRUNCATE: {
        uint32_t n = r->length;
        /* Keeps 1 to length - 1 bytes, for 10 bytes 1 to 9; a record of a single byte passes whole
           and draws no random number. */
        if (n > 1) n = 1 + (uint32_t)(next_u64(seed) % (n - 1));
        c->bytes_removed += r->length - n;
        if (!push(out, r->time, r->pipe, r->bytes, n)) return 0;
        break;
      }
      case ORBILINK_FAULT_FLIP: {
        if (!push(out, r->time, r->pipe, r->bytes, r->length)) return 0;
        uint8_t *b = out->r[out->n - 1].bytes;
        /* Draws one number per bit whether or not it flips: 100 bytes take 800 draws, and a rate
           of 0.01 flips about 8 bits. */
        for (uint32_t k = 0; k < r->length; ++k)
          for (int bit = 0; bit < 8; ++bit)
            if (next_unit(seed) < f->value) {
              b[k] ^= (uint8_t)(1u << bit);
              ++c->bits_flipped;
            }
        break;
      }
      case ORBILINK_FAULT_DUPLICATE:
        if (!push(out, r->time, r->pipe, r->bytes, r->length) || !push(out, r->time, r->pipe, r->bytes, r->length))
          return 0;
        c->bytes_added += r->length;
        break;
      case ORBILINK_FAULT_SWAP:  /* exchanged before the loop */
      case ORBILINK_FAULT_SWAP_FRAMES:
      case ORBILINK_FAULT_REVERSE:
        if (!push(out, r->time, r->pipe, r->bytes, r->length)) return 0;
        break;
    }
  }
  return 1;
}

int orbilink_fault_apply(const char *in, const char *out, const orbilink_fault *faults, int nfaults, uint64_t seed,
                         orbilink_fault_counts *counts) {
  orbilink_fault_counts c;
  memset(&c, 0, sizeof c);
  orbilink_schedule_reader *sr = NULL;
  orbilink_schedule_header h;
  int rc = orbilink_schedule_open(in, &sr, &h);
  if (rc != ORBILINK_SCHEDULE_OK) return rc;
  Records a = {0}, b = {0};
  orbilink_schedule_record rec;
  while ((rc = orbilink_schedule_next(sr, &rec)) == ORBILINK_SCHEDULE_RECORD)
    if (!push(&a, rec.time, rec.pipe, rec.bytes, rec.length)) {
      rc = ORBILINK_SCHEDULE_ERR_ALLOC;
      break;
    }
  orbilink_schedule_close(sr);
  c.records_in = a.n;
  /* ORBILINK_SCHEDULE_END means the input was read to its end; any other code skips both the
     faults and the writing. */
  for (int i = 0; rc == ORBILINK_SCHEDULE_END && i < nfaults; ++i) {
    if (!apply_one(&faults[i], h.start, &a, &b, &seed, &c)) rc = ORBILINK_SCHEDULE_ERR_ALLOC;
    release(&a);
    a = b;
    /* The records now belong to a; without clearing b the final releases would free them twice. */
    memset(&b, 0, sizeof b);
  }
  if (rc == ORBILINK_SCHEDULE_END) {
    /* Opened only once every fault has succeeded, so an earlier failure leaves an existing output
       file untouched. */
    FILE *fp = fopen(out, "wb");
    h.count = a.n;
    rc = fp != NULL ? orbilink_schedule_write_header(fp, &h) : ORBILINK_SCHEDULE_ERR_IO;
    for (size_t i = 0; rc == ORBILINK_SCHEDULE_OK && i < a.n; ++i)
      rc = orbilink_schedule_write_record(fp, a.r[i].time, a.r[i].pipe, a.r[i].bytes, a.r[i].length);
    /* Buffered data may fail to reach the file only at closing; an earlier error code is kept. */
    if (fp != NULL && fclose(fp) != 0 && rc == ORBILINK_SCHEDULE_OK) rc = ORBILINK_SCHEDULE_ERR_IO;
    c.records_out = a.n;
  }
  release(&a);
  release(&b);
  /* Filled in on later failures too, but not when the input could not be opened. */
  if (counts != NULL) *counts = c;
  return rc;
}
