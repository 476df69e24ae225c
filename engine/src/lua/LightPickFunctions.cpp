// Script functions: LightPickFunctions (in progress).
