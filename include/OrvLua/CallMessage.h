#pragma once
// The fields of a remote call's message, read and written by the engine's
// network objects and by the state library's direct encoder and decoder: a
// message either side writes, the other reads.
namespace OrvLua::call_message {

inline constexpr char kSelf[] = "self";            // the network id of the object called
inline constexpr char kFunction[] = "function";    // the name of the function called
inline constexpr char kArguments[] = "arguments";  // the arguments' table
inline constexpr char kCount[] = "n";              // in the arguments: how many there are, nils too

}  // namespace OrvLua::call_message
