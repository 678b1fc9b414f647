/* Packed relative relocations (DT_RELR) are applied by glibc 2.36 and later,
   which refuses a program that has them but does not name the glibc version
   "GLIBC_ABI_DT_RELR" among its needs. ld.bfd adds that need itself with
   -z pack-relative-relocs; lld before version 15 packs the relocations with
   --pack-dyn-relocs=relr but does not add it. A weak reference to the symbol
   glibc defines for that version adds the need: linked into every program
   and library when lld packs relocations (see ProjectOptions.cmake). */
extern char vindle_glibc_abi_dt_relr __attribute__((weak));
__asm__(".symver vindle_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
void *const vindle_glibc_relr_need __attribute__((used)) = &vindle_glibc_abi_dt_relr;
