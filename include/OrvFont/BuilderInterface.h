// The engine-side holder of the font builder: makes the builder, keeps its
// connector and hands it back to DeleteBuilder. A holder whose builder could
// not be made keeps a null connector; its users build no fonts.
#pragma once

#include "OrvFont/BuilderConnector.h"

namespace OrvFont {

class BuilderInterface : public BuilderCallbacks {
public:
    BuilderInterface() { connector = NewBuilder(&connector); }
    BuilderInterface(const BuilderInterface&) = delete;
    BuilderInterface& operator=(const BuilderInterface&) = delete;
    ~BuilderInterface() override { DeleteBuilder(connector); }

    bool query_owner() override { return false; }
    void notify_owner() override {}

    BuilderConnector* connector = nullptr;
};

}  // namespace OrvFont
