# The kernel functions the console module imports: one "library function"
# pair per line. The loader binds each stub by its NID, which is the first four
# bytes of the SHA-1 of the function name read little-endian, unless the line
# gives the NID after the name ("name=0x...") for a function whose NID is not
# the hash of its name.
set(ZELK_PSP_IMPORTS
  ThreadManForKernel  sceKernelCreateThread
  ThreadManForKernel  sceKernelStartThread
  ThreadManForKernel  sceKernelWaitThreadEnd
  ThreadManForKernel  sceKernelDelayThread
  ThreadManForKernel  sceKernelGetThreadId
  ThreadManForKernel  sceKernelGetThreadmanIdList
  ThreadManForKernel  sceKernelSuspendThread
  ThreadManForKernel  sceKernelResumeThread
  SysMemForKernel     sceKernelAllocPartitionMemory
  SysMemForKernel     sceKernelGetBlockHeadAddr
  SysMemForKernel     sceKernelFreePartitionMemory
  IoFileMgrForKernel  sceIoOpen
  IoFileMgrForKernel  sceIoRead
  IoFileMgrForKernel  sceIoWrite
  IoFileMgrForKernel  sceIoClose
  IoFileMgrForKernel  sceIoDopen
  IoFileMgrForKernel  sceIoDclose
  IoFileMgrForKernel  sceIoMkdir
  IoFileMgrForKernel  sceIoRemove
  SysclibForKernel    sprintf
  SysclibForKernel    memset
  sceDisplay_driver   sceDisplayGetMode
  sceDisplay_driver   sceDisplayWaitVblankStart
  sceDisplay_driver   get_frame_buffer=0x5B5AEFAD
  sceCtrl_driver      sceCtrlPeekBufferPositive
)

# What the measuring modules (the conformance probe, the calibration module)
# import: the plugin's functions, the system clock and the removal of a folder,
# which the plugin has no use for and so does not import.
set(ZELK_PSP_MEASURE_IMPORTS
  ${ZELK_PSP_IMPORTS}
  ThreadManForKernel  sceKernelGetSystemTimeLow
  IoFileMgrForKernel  sceIoRmdir
)

# The lowest version of a library that an import accepts (minor byte, then
# major byte, as one 16-bit word); libraries not named here ask for 0.0, which
# every resident version satisfies.
set(ZELK_PSP_IMPORT_VERSIONS
  SysMemForKernel=0x0011
)

# Attribute of every import entry: a plain (not weak) import of a kernel
# library, so a missing library makes the load fail rather than leaving
# unlinked stubs behind.
set(ZELK_PSP_IMPORT_ATTRIBUTE 0x0001)
