// Script functions: FileFunctions (in progress).
