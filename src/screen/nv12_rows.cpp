// The row-pair kernel for every x86-64 processor (SSE2).
#define NV12_ROWS_NAME nv12RowsBase
#include "screen/nv12_rows.inc"
