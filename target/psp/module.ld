/* Layout of the console module before conversion: one image linked at
 * address 0 (the loader adds the load base through the kept relocations).
 *
 * Order matters: code first, then the import stubs and the import/export
 * tables, the module record in its own named output section (placed before
 * the .rodata wildcard, which would otherwise swallow it and lose the name
 * the loader looks for), read-only data, data, and the zero-filled .bss last,
 * since only the bytes past the end of the file image are cleared at load.
 * The code is built without small data (-G0), so _gp is only the value the
 * module record carries; it is defined here, inside SECTIONS, so that it is
 * an address relative to the image rather than an absolute constant.
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(plugin_start)

SECTIONS
{
  . = 0;
  .text : { *(.text .text.*) }
  .sceStub.text : { KEEP(*(.sceStub.text)) }

  /* Export entries in .lib.ent, if any; a module that exports its start and
   * stop routines defines its entry as data its record points at
   * (kernel/module_record.h), and a module that exports nothing has an empty
   * table here. */
  .lib.ent : {
    __lib_ent_top = .;
    KEEP(*(.lib.ent))
    __lib_ent_bottom = .;
  }
  .lib.stub : {
    __lib_stub_top = .;
    KEEP(*(.lib.stub))
    __lib_stub_bottom = .;
  }

  .rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) }
  .rodata.sceResident : { KEEP(*(.rodata.sceResident)) }
  .rodata.sceNid : { KEEP(*(.rodata.sceNid)) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }

  _gp = ALIGN(16) + 0x7ff0;

  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
    *(.gnu.attributes) *(.mdebug.*) *(.note.*) *(.eh_frame*)
    *(.gcc_compiled_long32)
  }
}
