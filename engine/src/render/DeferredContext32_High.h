// The "32:high" architecture: four geometry targets (the fourth holds glow
// and its bloom weight), the background section at a quarter of the frame
// size, heat haze in a target of its own, a bloom chain at half size, the
// light target blurred for the map view, and one of two compositions.
// Also the context made for an unknown architecture name when none exists.
#pragma once

#include "render/DeferredContext.h"

namespace OrvEngine {

class DeferredContext32_High : public DeferredContext {
public:
    // One frame size's targets; creation order: diffuse, geometry1,
    // geometry2, geometry3, light, shadow, heat_haze, bloom, bloom_blur,
    // bloom_result, low_blur, low_blur_result, background, group, light_group.
    struct TargetSet {
        Texture* diffuse = nullptr;
        Texture* shadow = nullptr;  // 2048 x 2048 depth
        Texture* geometry1 = nullptr;
        Texture* geometry2 = nullptr;  // linear depth in one 32-bit float, cleared to 1
        Texture* geometry3 = nullptr;  // glow, bloom weight in alpha
        Texture* light = nullptr;
        OrvRenderer::TextureConnector* group = nullptr;        // diffuse, geometry1, geometry2, geometry3
        OrvRenderer::TextureConnector* light_group = nullptr;  // light, geometry3
        Texture* heat_haze = nullptr;
        Texture* bloom = nullptr;  // half size, rounded down
        Texture* bloom_blur = nullptr;
        Texture* bloom_result = nullptr;
        Texture* low_blur = nullptr;  // w x 0.5 by h x 0.5, truncated
        Texture* low_blur_result = nullptr;
        Texture* background = nullptr;  // quarter size

        void make(DeferredContext32_High& context, int w, int h);
        void release(DeferredContext32_High& context);
    };

    ~DeferredContext32_High() override;

    const std::string& get_name() const override { return name; }
    void initialize(const DeferredLinks& links) override;
    bool prepare_targets(RenderSubsystemState* state) override;
    void compose() override;
    void set_view_mode(const std::string& mode) override { map_mode = mode == "map"; }
    std::size_t target_set_count() const override { return target_sets.size(); }

    const TargetSet* current_set() const { return current; }

private:
    void resume_target_set() override;
    bool section_targets(SectionTargets& targets) const override;
    void begin_scene() override;

    std::map<SizeKey, std::unique_ptr<TargetSet>> target_sets;
    TargetSet* current = nullptr;
};

}  // namespace OrvEngine
