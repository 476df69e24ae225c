// Script functions: CameraFunctions (in progress).
