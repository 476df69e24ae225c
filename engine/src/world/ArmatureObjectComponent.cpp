/*
 * Drives the skeleton of one scene object on behalf of scripts and of the object's other
 * components. Configuration binds an armature source and subscribes the message handlers; each
 * update then eases socket offsets, advances the playback, publishes the current frame and runs
 * the script callbacks kept for it. Animations are definitions stored under a hash of their name,
 * with a group's hash added for group members, and a play request hands one of them to the
 * armature's player. Script code may destroy the component while it runs, so a watch taken
 * beforehand is asked before members are used again. The last part draws bones and joint numbers
 * when debugging is switched on.
 */
#include "world/ArmatureObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/TableHandle.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/ArmatureSource.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "world/DebugColor.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"

#include <cmath>

namespace OrvEngine {

namespace {

// Passed as a joint index to set_socket_angle_speed, this value clears the speed of every joint
// slot, whatever speed came with it. Joint 99 therefore cannot be given a speed of its own.
constexpr std::uint32_t stop_every_spin = 99;

// A null or empty name means no group: the result 0 leaves an animation's id unchanged when it is
// added.
std::uint32_t group_hash(const char* name) { return name && *name ? name_hash(name) : 0u; }

// from/to (the value itself when it is a number), speed 1.0 by default.
AnimationPlayback read_definition(std::uint32_t id, const OrvLua::Object& value) {
    int from = 0, to = 0;
    float speed = 1.0f;
    if (value.is_table()) {
        from = value.get("from").to_int(0);
        to = value.get("to").to_int(0);
        speed = value.get("speed").to_float(1.0f);
    } else {
        from = to = value.to_int(0);
    }
    AnimationPlayback definition;
    definition.id = id;
    // Direction follows from the order of the frames: from = 30, to = 10 gives start 30, end 10
    // and reverse set. A plain number n gives start = end = n, a still pose that is not reversed.
    definition.reverse = from > to;
    // Definitions hold the converted speed, not the script's number, so whatever writes a speed
    // must multiply by this factor and whatever reports one must divide by it, as
    // get_animation_length does.
    definition.speed = speed * AnimationPlayback::frames_per_script_speed;
    definition.start = static_cast<float>(from);
    definition.end = static_cast<float>(to);
    return definition;
}

}  // namespace

bool ArmatureObjectComponent::configure(OrvLua::Object& args) {
    const float scale = args.get("scale").to_float(1.0f);
    // The common scale multiplies each axis: scale = 2 with scale_x = 0.5 gives (1, 2, 2).
    const Vector3 axes(args.get("scale_x").to_float(1.0f) * scale, args.get("scale_y").to_float(1.0f) * scale,
                       args.get("scale_z").to_float(1.0f) * scale);
    armature.player.interpolate = args.get("interpolate").to_bool(true);

    auto* own_subsystem = static_cast<ArmatureObjectSubsystem*>(subsystem);
    OrvLua::Object name = args.get("armature");
    // The second key is read only when the first is nil. A value of another type under "armature"
    // does not fall back; it leaves the component without a source.
    if (name.is_nil())
        name = args.get("source");
    if (name.is_string() && own_subsystem && own_subsystem->context->resource_factory) {
        ResourceOptions options;
        options.loader_key = "fbx-armature";
        Resource* resource = own_subsystem->context->resource_factory->get_resource(name.to_string(), options);
        // A missing resource, or one of another type, leaves the armature unbound, yet configure
        // still succeeds. Handlers that need a source test for it themselves.
        if (auto* source = dynamic_cast<ArmatureSource*>(resource)) {
            armature.bind(source);
            // The scale lives in the first joint's matrix alone, and only when a source was bound.
            armature.joint_matrices[0] = armature.joint_matrices[0] * OrvMath::scaling(axes);
            OrvLua::StateInterface* lua = own_subsystem->context->lua;
            if (owner && owner->table && lua) {
                OrvLua::Object joint_names = lua->create_table();
                for (const std::string& joint : source->joint_names)
                    joint_names.append(joint);
                owner->table->set("armature", joint_names);
                owner->table->set("frames", source->animation.frame_count);
            }
        }
    }
    show_debug = args.get("show_debug_armature").to_bool(false);
    if (show_debug) {
        renderable.layers[0] = message_id("debug");
        // Pool entries never move: the pointer holds for the component's life.
        renderable.set_render_callback([this](DrawPass*) { debug_render(); });
    }
    // Subscribing does not depend on a bound source, so scripts can send the same messages to a
    // component whose armature failed to load.
    subscribe_all();
    return true;
}

void ArmatureObjectComponent::subscribe_all() {
    if (owner == nullptr)
        return;
    using ObjectSubscribe::make_functor;
    using A = ArmatureObjectComponent;
    const auto on = [this](const char* message, Object::FunctorPtr functor) {
        owner->subscribe(message_id(message), std::move(functor));
    };
    on("get_joint_index", make_functor<&A::get_joint_index>(this));
    on("get_joint_transform", make_functor<&A::get_joint_transform>(this));
    on("get_joint_position", make_functor<&A::get_joint_position>(this));
    on("get_joint_normal_to", make_functor<&A::get_joint_normal_to>(this));
    on("set_socket_angle_offset", make_functor<&A::set_socket_angle_offset>(this));
    on("set_socket_angle_speed", make_functor<&A::set_socket_angle_speed>(this));
    on("get_socket_name", make_functor<&A::get_socket_name>(this));
    on("play_animation", make_functor<&A::play_animation>(this));
    on("play_animation_by_id", make_functor<&A::play_animation_by_id>(this));
    on("is_in_animation", make_functor<&A::is_in_animation>(this));
    on("set_animation_group", make_functor<&A::set_animation_group>(this));
    on("set_animation_speed", make_functor<&A::set_animation_speed>(this));
    on("set_global_animation_speed", make_functor<&A::set_global_animation_speed>(this));
    on("define_animation", make_functor<&A::define_animation>(this));
    on("define_animation_group", make_functor<&A::define_animation_group>(this));
    on("remove_animation", make_functor<&A::remove_animation>(this));
    on("get_animation_length", make_functor<&A::get_animation_length>(this));
    on("set_frame_callback", make_functor<&A::set_frame_callback>(this));
    on("set_frame", make_functor<&A::set_frame>(this));
    on("get_frame_count", make_functor<&A::get_frame_count>(this));
    on("stop_animation", make_functor<&A::stop_animation>(this));
    on("get_steps_until_frame", make_functor<&A::get_steps_until_frame>(this));
    on("set_animation_frozen", make_functor<&A::set_animation_frozen>(this));
    on("set_animation_controller", make_functor<&A::set_animation_controller>(this));
}

// Connects the armature to the rest of the object. Handlers of "armature_connected" receive the
// armature's own address, not a copy, and the world matrix is then taken from whatever answers
// "get_transform". An armature without joints is not announced.
void ArmatureObjectComponent::relink() {
    if (owner == nullptr || armature.joint_count == 0)
        return;
    ObjectSubscribe::Arguments frame(ObjectSubscribe::Argument::from_pointer(&armature));
    owner->send_frame(message_id("armature_connected"), frame);
    armature.world_matrix = owner->send_matrix_ptr(message_id("get_transform"));
}

// Only the component's name is written, and the result is true even when the target offers no
// table.
bool ArmatureObjectComponent::serialize(TableHandle& target) {
    if (OrvLua::Object* table = target.object())
        table->set("name", "armature");
    return true;
}

void ArmatureObjectComponent::update() {
    if (armature.joint_count == 0 || frozen)
        return;
    const float time_scale = get_time_scale();
    for (auto tween = socket_tweens.begin(); tween != socket_tweens.end();) {
        Vector3& offset = armature.joints[tween->joint].angle_offset;
        // A tween ends by snapping to its target. For target (1, 0, 0), rate 0.5 and time scale 1,
        // an offset starting at zero goes 0.5, 0.75, 0.875, 0.9375; the next update finds 0.9375
        // above 0.9, sets the exact target and drops the tween. Erasing yields the next iterator,
        // so only the other branch increments.
        if (OrvMath::dot(tween->target, offset) > 0.9f) {
            offset = tween->target;
            tween = socket_tweens.erase(tween);
        } else {
            offset += (tween->target - offset) * tween->rate * time_scale;
            ++tween;
        }
    }

    // Must be taken before the armature advances: the end of a sequence can run script code that
    // destroys this component, and after that only the local watch may be consulted.
    const Watch watch = this->watch();
    const float global = armature.global_speed;
    // The time scale reaches the playback through the global speed for this one advance: a global
    // speed of 2 at time scale 0.5 plays at 1.
    armature.global_speed = global * time_scale;
    const bool went_on = armature.update();
    if (!went_on || !watch.alive())
        return;
    armature.global_speed = global;

    const int frame = frame_index(armature.player.playback.current);
    if (owner && owner->table)
        owner->table->set("frame", frame);
    // The callbacks are copied out before the first one runs, because a callback may register more
    // of them or destroy the component, either of which would disturb a walk over the map. The
    // shared pointers keep each function alive meanwhile, and one added for this frame now waits
    // for a later update.
    std::vector<std::shared_ptr<OrvLua::Object>> due;
    // Only the exact frame matches: an update that goes from frame 10 to 12 runs nothing kept for
    // 11. Entries are not removed, so a callback runs on every update that ends on its frame.
    const auto [first, last] = frame_callbacks.equal_range(frame);
    for (auto it = first; it != last; ++it)
        due.push_back(it->second);
    for (const std::shared_ptr<OrvLua::Object>& callback : due) {
        callback->call();
        if (!watch.alive())
            return;
    }
}

// Reports the end of a sequence to the script controller first and to the object's message
// handlers second. True lets the caller carry on; false means the component or its owner is gone
// and must not be touched. Without a controller neither is told and the answer is true.
bool ArmatureObjectComponent::animation_sequence_end(int, AnimationPlayback& playback) {
    if (!controller || owner == nullptr)
        return true;
    // Names outlive their definitions, since remove_animation leaves this map alone, so a removed
    // animation still reports its name. An id never named gives an empty string.
    const auto known = names.find(playback.id);
    const std::string name = known != names.end() ? known->second : std::string();
    // Stopping more than one frame before the end counts as an interruption. In forward playback
    // to frame 30, a stop at 20 is one (29 > 20), while a stop at 29.5 is not.
    const bool interrupted = playback.end - 1.0f > playback.current;
    const Watch watch = this->watch();
    // A local share of the function keeps it alive if the script installs another controller while
    // this one is running.
    const std::shared_ptr<OrvLua::Object> function = controller;
    if (owner->table)
        function->call(owner->table->borrow(), name, interrupted);
    if (!watch.alive() || owner == nullptr)
        return false;
    using ObjectSubscribe::Argument;
    ObjectSubscribe::Arguments frame(Argument::from_text(name.c_str()), Argument::from_bool(interrupted));
    owner->send_frame(message_id("animation_sequence_end"), frame);
    return watch.alive() && owner != nullptr;
}

// --- Joints and sockets ---

std::uint32_t ArmatureObjectComponent::get_joint_index(const char* name) {
    // Without a source, or for an unknown name, the answer is 0, which is also the index of the
    // first joint.
    if (!armature.source || !name)
        return 0;
    const auto found = armature.source->joint_index.find(name);
    return found != armature.source->joint_index.end() ? found->second : 0u;
}

Matrix& ArmatureObjectComponent::get_joint_transform(std::uint32_t joint) {
    // The result is a reference, so some joint must always be named: an index outside the fixed
    // array falls back to joint 0. The limit is the array size, not the joint count, so an index
    // between the two reaches a slot that the armature does not use.
    return armature.joints[joint < Armature::max_joints ? joint : 0].global;
}

Vector3& ArmatureObjectComponent::get_joint_position(std::uint32_t joint) {
    return armature.joints[joint < Armature::max_joints ? joint : 0].position;
}

Vector3& ArmatureObjectComponent::get_joint_normal_to(std::uint32_t joint, std::uint32_t other) {
    const Vector3& a = get_joint_position(joint);
    const Vector3& b = get_joint_position(other);
    // The direction runs from the first joint to the second. It is stored in the armature because
    // a reference is returned, so the next call overwrites what an earlier caller still refers to.
    armature.direction = OrvMath::normalize(b - a);
    return armature.direction;
}

void ArmatureObjectComponent::set_socket_angle_offset(std::uint32_t joint, const Vector3& offset, float rate) {
    if (!armature.source || joint >= armature.joint_count)
        return;
    // Only rates strictly between 0.01 and 1 are eased by update; the rest apply the offset at
    // once. The negated test sends NaN down the immediate path too.
    if (!(rate > 0.01f && rate < 1.0f)) {
        armature.joints[joint].angle_offset = offset;
        return;
    }
    // A joint has at most one tween. A second request redirects it, and the motion goes on from
    // the offset reached so far.
    for (SocketTween& tween : socket_tweens)
        if (tween.joint == joint) {
            tween.target = offset;
            tween.rate = rate;
            return;
        }
    socket_tweens.push_back(SocketTween{joint, offset, rate});
}

void ArmatureObjectComponent::set_socket_angle_speed(std::uint32_t joint, const Vector3& speed) {
    if (!armature.source)
        return;
    if (joint == stop_every_spin) {
        for (JointState& state : armature.joints)
            state.angle_speed = Vector3();
        return;
    }
    if (joint < armature.joint_count)
        armature.joints[joint].angle_speed = speed;
}

const char* ArmatureObjectComponent::get_socket_name(std::uint32_t index) {
    // The returned text belongs to the source's name list, so it is valid only as long as that
    // list is. An index past the list gives null.
    if (!armature.source || index >= armature.source->joint_names.size())
        return nullptr;
    return armature.source->joint_names[index].c_str();
}

std::uint32_t ArmatureObjectComponent::get_frame_count() {
    return armature.source ? armature.source->animation.frame_count : 0u;
}

// --- Animations ---

AnimationPlayback* ArmatureObjectComponent::find_playable(std::uint32_t id) {
    auto found = definitions.find(animation_group + id);
    if (found == definitions.end())
        found = definitions.find(id);
    return found != definitions.end() ? &found->second : nullptr;
}

void ArmatureObjectComponent::start(AnimationPlayback& definition, bool loop, bool replace) {
    // State 1 counts as idle here and in is_in_animation. Without replace, a request made in any
    // other state is dropped, not queued.
    if (armature.player.playback.state != 1 && !replace)
        return;
    // The definition is rewound before it is handed over, so playing it again begins at its first
    // frame.
    definition.current = definition.start;
    definition.state = 0;
    armature.player.start_playback(definition, loop ? AnimationPlayback::loop_flag : 0u);
}

void ArmatureObjectComponent::play_animation(const char* name, OrvLua::Object& options) {
    AnimationPlayback* definition = find_playable(name_hash(name ? name : ""));
    if (!definition)
        return;
    // Options are read only from a table. Anything else plays once and replaces the running
    // animation; {loop = true} repeats and still replaces, and {replace = false} plays only when
    // the player is idle.
    const bool table = options.is_table();
    start(*definition, table && options.get("loop").to_bool(false), !table || options.get("replace").to_bool(true));
}

void ArmatureObjectComponent::play_animation_by_id(std::uint32_t id) {
    if (AnimationPlayback* definition = find_playable(id))
        start(*definition, false, true);
}

bool ArmatureObjectComponent::is_in_animation(const char* name) {
    const AnimationPlayback* definition = find_playable(name_hash(name ? name : ""));
    // A known name is compared by the id found, so with a group set it means the group's version.
    // An unknown name turns the question into whether any animation is playing.
    if (definition && definition->id != 0)
        return armature.player.playback.id == definition->id;
    return armature.player.playback.state != 1;
}

void ArmatureObjectComponent::set_animation_group(const char* name) { animation_group = group_hash(name); }

void ArmatureObjectComponent::set_animation_speed(const char* name, float speed) {
    const std::string text = name ? name : "";
    // The group is not consulted here, so a plain name does not reach members stored under a named
    // group's sum. An empty name that matches no definition changes the speed of all of them,
    // group members included.
    const auto found = definitions.find(name_hash(text));
    if (found != definitions.end()) {
        found->second.speed = speed * AnimationPlayback::frames_per_script_speed;
        return;
    }
    if (text.empty())
        for (auto& [id, definition] : definitions)
            definition.speed = speed * AnimationPlayback::frames_per_script_speed;
}

void ArmatureObjectComponent::define_animation(const char* name, OrvLua::Object& value) {
    if (!armature.source || !value.is_valid())
        return;
    const std::string text = name ? name : "";
    const std::uint32_t id = name_hash(text);
    // emplace keeps an existing entry, so the old definition has to go first. Redefining this way
    // also discards its current position and state, unlike define_animation_group.
    definitions.erase(id);
    definitions.emplace(id, read_definition(id, value));
    names[id] = text;
}

void ArmatureObjectComponent::define_animation_group(const char* name, OrvLua::Object& table) {
    if (!table.is_table())
        return;
    const std::uint32_t group = group_hash(name);
    OrvLua::Object key, value;
    while (table.next(key, value)) {
        // Array entries and other keys that are not strings have no name to hash and are skipped.
        if (!key.is_string())
            continue;
        const std::string member = key.to_string();
        const std::uint32_t id = group + name_hash(member);
        const AnimationPlayback read = read_definition(id, value);
        const auto found = definitions.find(id);
        if (found != definitions.end()) {
            // Only the four scripted fields are replaced; the current position and state of an
            // existing member stay as they are.
            AnimationPlayback& kept = found->second;
            kept.start = read.start;
            kept.end = read.end;
            kept.speed = read.speed;
            kept.reverse = read.reverse;
        } else {
            definitions.emplace(id, read);
        }
        // The key includes the group but the text does not, so the controller hears the same name
        // whichever group the animation came from.
        names[id] = member;
    }
}

// Removes the definition stored under the plain name; members of a named group are not reached.
void ArmatureObjectComponent::remove_animation(const char* name) { definitions.erase(name_hash(name ? name : "")); }

std::uint32_t ArmatureObjectComponent::get_animation_length(const char* name) {
    const auto found = definitions.find(name_hash(name ? name : ""));
    if (found == definitions.end())
        return 0;
    const AnimationPlayback& d = found->second;
    // The length counts script steps and ignores direction: frames 10 to 40, or 40 to 10, at
    // script speed 2 give 30 / 2 = 15.
    const float frames = std::trunc(std::fabs(d.end - d.start));
    const float script_speed = d.speed / AnimationPlayback::frames_per_script_speed;
    const float steps = frames / script_speed;
    // Speed 0 yields infinity, or NaN when there are no frames either, and a negative speed yields
    // a negative length; these all become 0.
    if (!(steps >= 0.0f) || !std::isfinite(steps))
        return 0;
    // Converting a float beyond the range of the integer is undefined, so long results are capped
    // first. The literal rounds to 4294967296 as a float, so everything below it fits.
    return steps >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(steps);
}

// Turns a callback argument into a shared object that can be held after the handler returns, by
// storing it in a fresh table and reading it back. The result is empty without a Lua state or for
// an invalid value, and callers then register nothing.
std::shared_ptr<OrvLua::Object> ArmatureObjectComponent::keep(const OrvLua::Object& value) const {
    auto* own_subsystem = static_cast<const ArmatureObjectSubsystem*>(subsystem);
    OrvLua::StateInterface* lua = own_subsystem ? own_subsystem->context->lua : nullptr;
    if (!lua || !value.is_valid())
        return {};
    OrvLua::Object holder = lua->create_table();
    holder.set("value", value);
    return holder.get("value").to_shared();
}

void ArmatureObjectComponent::set_frame_callback(int frame, OrvLua::Object& callback) {
    if (!callback.is_function())
        return;
    // Without a source no frame will ever come up in update, so the callback runs once now and is
    // not kept.
    if (!armature.source) {
        callback.call();
        return;
    }
    if (std::shared_ptr<OrvLua::Object> kept = keep(callback))
        frame_callbacks.emplace(frame, std::move(kept));
}

void ArmatureObjectComponent::set_animation_controller(OrvLua::Object& callback) {
    if (!callback.is_function())
        return;
    if (std::shared_ptr<OrvLua::Object> kept = keep(callback)) {
        // The player is pointed at this component only once a function is held. A value that is
        // not a function leaves the previous controller in place.
        controller = std::move(kept);
        armature.player.controller = this;
    }
}

}  // namespace OrvEngine

namespace OrvEngine {

// --- Debug drawing ---

MediaRenderer* ArmatureObjectComponent::media_renderer() const {
    const auto* own = static_cast<const ArmatureObjectSubsystem*>(subsystem);
    return own ? own->context->media_renderer : nullptr;
}

// Draws the bones as lines in world space. All early returns stand before the push, so every push
// has its pop and the colour and texture changes stay inside this call.
void ArmatureObjectComponent::debug_render() {
    MediaRenderer* media = media_renderer();
    if (!show_debug || media == nullptr || armature.joint_count == 0)
        return;
    OrvRenderer::IntermediateRendererConnector* immediate = media->get_immediate();
    media->push();
    const float alpha = media->top().blend_alpha;
    if (immediate)
        immediate->set_texture(nullptr);
    // The texture is cleared both in the immediate renderer and in the media state, so that the
    // two agree and the lines come out untextured.
    media->top().texture_id = 0;
    const auto line = [immediate](const Vector3& a, const Vector3& b) {
        if (immediate)
            immediate->draw_line(a.x, a.y, a.z, b.x, b.y, b.z);
    };
    const std::int32_t count = static_cast<std::int32_t>(armature.joint_count);
    for (std::int32_t j = 0; j < count; ++j) {
        const JointState& joint = armature.joints[j];
        const Vector3& p = joint.position;
        // A parent outside the armature has no position to draw a bone from.
        if (joint.parent < 0 || joint.parent >= count) {
            // Such a joint is marked by three white lines of 10 units along the positive world
            // axes instead of a bone.
            set_debug_color(*media, 1.0f, 1.0f, 1.0f, alpha);
            line(p, p + Vector3(10.0f, 0.0f, 0.0f));
            line(p, p + Vector3(0.0f, 10.0f, 0.0f));
            line(p, p + Vector3(0.0f, 0.0f, 10.0f));
            continue;
        }
        // The bone to the parent is drawn at a third of the alpha, so the joint's own x axis,
        // drawn next in magenta, stands out against it.
        set_debug_color(*media, 1.0f, 0.0f, 0.0f, alpha * 0.33f);
        line(armature.joints[joint.parent].position, p);
        set_debug_color(*media, 1.0f, 0.0f, 1.0f, alpha);
        line(p, p + OrvMath::transform_normal(Vector3(1.0f, 0.0f, 0.0f), joint.global));
    }
    media->pop();
}

// Computes where each joint's number goes on the interface layer, without drawing. Joints whose
// parent is -1 get no label.
std::vector<ArmatureObjectComponent::OverlayLabel> ArmatureObjectComponent::overlay_labels() const {
    std::vector<OverlayLabel> labels;
    const Scene* scene = owner ? as_scene(owner->scene) : nullptr;
    if (!show_debug || scene == nullptr)
        return labels;
    const Matrix& view_projection = scene->camera.view_projection;
    const float p11 = scene->ui_camera.projection.m[0][0];
    const float p22 = scene->ui_camera.projection.m[1][1];
    const std::int32_t count = static_cast<std::int32_t>(armature.joint_count);
    for (std::int32_t j = 0; j < count; ++j) {
        if (armature.joints[j].parent == -1)
            continue;
        const OrvMath::Vector4 h = OrvMath::transform(armature.joints[j].position, view_projection);
        // On or behind the eye plane the division mirrors the point or
        // throws it to infinity.
        if (!(h.w > 0.0f))
            continue;
        // Clip coordinates become fractions of the screen, with y turned to run downwards, and are
        // then divided by half the interface projection's scale. A joint at the centre has u = v =
        // 0.5; with p11 = 0.002 and p22 = -0.002 both are divided by 0.001, which puts the label
        // at (500, 500).
        const float u = (h.x / h.w + 1.0f) * 0.5f;
        const float v = 1.0f - (h.y / h.w + 1.0f) * 0.5f;
        labels.push_back({static_cast<std::uint32_t>(j), u / (0.5f * p11), v / (-0.5f * p22)});
    }
    return labels;
}

void ArmatureObjectComponent::debug_overlay() {
    MediaRenderer* media = media_renderer();
    if (!show_debug || media == nullptr || armature.joint_count == 0)
        return;
    media->push();
    media->use_font("fonts/cour.ttf");
    // Only a loaded font takes the size.
    media->set_text_size(15.0f);
    set_debug_color(*media, 1.0f, 1.0f, 1.0f, media->top().blend_alpha);
    // The number printed is the joint's index, the same one the joint and socket messages take.
    for (const OverlayLabel& label : overlay_labels()) {
        TextPlacement placement;
        placement.x = label.x;
        placement.y = label.y;
        media->draw_text_line(std::to_string(label.joint), placement);
    }
    media->pop();
}

void ArmatureObjectSubsystem::render(SubsystemState* state) {
    if (state == nullptr || context->render_pipeline == nullptr)
        return;
    // Every live component under this state's key is queued; the one with debugging on has a
    // callback that draws when its layer is processed.
    pool.for_each_live(
        state->key, [this](ArmatureObjectComponent& c) { context->render_pipeline->add_to_layers(c.renderable, 0); });
}

void ArmatureObjectSubsystem::render_overlay(SubsystemState* state) {
    if (state == nullptr)
        return;
    // Labels are drawn right away instead of being queued, and components without debugging return
    // at once.
    pool.for_each_live(state->key, [](ArmatureObjectComponent& c) { c.debug_overlay(); });
}

}  // namespace OrvEngine
