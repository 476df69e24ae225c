// Which resource loaders and component subsystems each program has, under
// which names, in which order and with which shared instances: one table per
// kind and program. A row whose class is not part of the engine yet has no
// maker and is skipped; adding a loader or subsystem class means giving its
// row a maker, nothing else.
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

// Loader and subsystem constructors are made from the engine's record.

struct LoaderRow {
    using Maker = std::shared_ptr<ResourceLoader> (*)(const EngineSystems&);

    const char* key;
    const char* class_name;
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
    Maker make;
};

struct RegistrationTable {
    std::vector<LoaderRow> loaders;
    std::vector<ConversionRow> conversions;
    std::vector<SubsystemRow> subsystems;
};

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
// registration goes on.
Registered register_table(const RegistrationTable& table, ResourceFactory& resources, Engine& engine);

}  // namespace OrvEngine
