/* The two functions of glibc newer than 2.34 that the static libstdc++ and libgcc of Debian 12
 * refer to, defined here on top of older ones, so that the self-contained binary runs on
 * glibc 2.34 and later. libgcc's unwinder asks _dl_find_object (glibc 2.35) for the frame table of
 * the object holding an address; libstdc++'s std::random_device, which fontpulse never uses but
 * which comes with the library's string code, reads arc4random (glibc 2.36). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/types.h>

struct object_search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

/* Fills in the search's result when the object described by `info` maps its address. */
static int objectMapping(struct dl_phdr_info* info, size_t size, void* data) {
  struct object_search* search = data;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  void* frames = NULL;
  int maps = 0;
  (void)size;
  for (size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    const uintptr_t from = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_GNU_EH_FRAME) frames = (void*)from;
    if (segment->p_type != PT_LOAD) continue;
    if (from < start) start = from;
    if (from + segment->p_memsz > end) end = from + segment->p_memsz;
    if (search->address >= from && search->address < from + segment->p_memsz) maps = 1;
  }
  if (!maps) return 0;
  search->result->dlfo_flags = 0;
  search->result->dlfo_map_start = (void*)start;
  search->result->dlfo_map_end = (void*)end;
  search->result->dlfo_link_map = NULL;
  search->result->dlfo_eh_frame = frames;
  search->found = 1;
  return 1;
}

/* As glibc's: 0 with `result` filled in when a loaded object maps `address`, else -1. The link
 * map is not filled in; the unwinder reads only the frame table. */
int _dl_find_object(void* address, struct dl_find_object* result) {
  struct object_search search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(objectMapping, &search);
  return search.found ? 0 : -1;
}

/* As glibc's: 32 random bits from the kernel's generator, which blocks only until it is seeded;
 * the process ends when the kernel has none to give, as glibc ends it. */
uint32_t arc4random(void) {
  uint32_t value = 0;
  for (size_t got = 0; got < sizeof value;) {
    const ssize_t n = getrandom((char*)&value + got, sizeof value - got, 0);
    if (n < 0 && errno != EINTR) abort();
    if (n > 0) got += (size_t)n;
  }
  return value;
}
