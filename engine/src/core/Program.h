// Which program this process is: the client (the default) or the dedicated
// server, which opens no window, reads no input and never quits by itself.
// It is fixed for the life of the process, so it stays one process-wide value
// rather than a member of the engine's record; the server's program library
// sets it before main (ServerProgram.cpp), so the engine's units are compiled
// once for both programs.
#pragma once

namespace OrvEngine {

enum class Program { client, server };

Program current_program();
void set_program(Program program);

inline bool is_server_program() { return current_program() == Program::server; }

}  // namespace OrvEngine
