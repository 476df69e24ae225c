// HlslCompiler: the helper program every compile() runs in (see
// CompilerProcess.cpp), on the socket it is given as its standard input.
#include "gpu/ShaderTranslation.h"

int main() { return OrvGpu::serve_compiles(0); }
