// The resource loaders and component kinds of the programs: one row per
// loader (its key, the kind of resource, its class, the programs that have
// it) and one per component kind (its name, its subsystem, the programs that
// have it). The registration, the names a program knows for the other's
// kinds and the tests of the reference all read these rows, so adding a
// loader or a kind is one row and its code. A row whose class is not part of
// the engine yet has no maker and is skipped.
//
// Registration order is the order of the rows. Loader rows may share one
// instance ("ttf"/"otf", "wav"/"ogg") and may receive the one mutex shared
// by the FBX loaders. A conversion is registered only when both of its keys
// have a loader. Subsystems are registered by name; their order is the order
// in which scenes update and render them.
#pragma once

#include "core/EngineSystems.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvEngine {

class Engine;
class ObjectSubsystem;
class ResourceFactory;
class ResourceLoader;

// The programs a row belongs to.
enum Programs : unsigned { in_client = 1, in_server = 2, in_both = in_client | in_server };

// Loader and subsystem constructors are made from the engine's record.

struct LoaderRow {
    using Maker = std::shared_ptr<ResourceLoader> (*)(const EngineSystems&);

    const char* key;
    const char* kind;  // what it loads: "texture", "model", "armature", "font", "sound", "video"
    const char* class_name;
    unsigned programs;
    bool async;
    const char* same_as;  // key of the row whose instance this one shares; null: a new instance
    bool fbx_lock;        // receives the shared FBX mutex
    Maker make;           // null: the class does not exist yet
};

struct ConversionRow {
    const char* source;
    const char* target;
};

struct SubsystemRow {
    using Maker = std::shared_ptr<ObjectSubsystem> (*)(const EngineSystems&);

    const char* name;
    const char* class_name;
    unsigned programs;
    Maker make;
};

struct RegistrationTable {
    std::vector<LoaderRow> loaders;
    std::vector<ConversionRow> conversions;
    std::vector<SubsystemRow> subsystems;
};

// Every row of both programs.
const RegistrationTable& registration_table();
// The rows of one program, in the same order.
const RegistrationTable& client_registration_table();
const RegistrationTable& server_registration_table();

// What registration made, by key and by name (the Runner keeps some).
struct Registered {
    std::map<std::string, std::shared_ptr<ResourceLoader>> loaders;
    std::map<std::string, std::shared_ptr<ObjectSubsystem>> subsystems;
    std::vector<std::string> missing;  // rows skipped for want of a class, in table order
};

// Registers every row that has a maker, each made from the engine's record
// (get_systems). Refusals (a duplicate key) are the factories' to report;
// registration goes on. The kinds of registration_table() that were not
// registered are the other program's: their names stay known (asking for
// one is no mistake to tell).
Registered register_table(const RegistrationTable& table, ResourceFactory& resources, Engine& engine);

}  // namespace OrvEngine
