// Script functions: HandleInputFunctions (in progress).
