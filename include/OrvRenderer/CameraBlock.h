// What the renderer needs of a camera: the 512-byte constant block the
// immediate drawer binds (constant buffer 0 for the camera being drawn with,
// 1 for a scene's sun camera) and the shaders read, and the view-projection
// of a camera that stands still, from which the drawer makes its own two
// default cameras. The engine's camera fills the same block as it moves.
#pragma once

#include "OrvMath/Math.h"

#include <cstddef>

namespace OrvRenderer {

// Matrices transposed for HLSL's column-major packing.
struct CameraShaderBlock {
    Matrix view;                      // 0
    Matrix inverse_view;              // 64
    Matrix projection;                // 128
    Matrix inverse_projection;        // 192
    Matrix view_projection;           // 256
    Matrix inverse_view_projection;   // 320
    Vector3 eye;                      // 384
    float near_plane = -1.0f;         // 396
    Vector3 look;                     // 400
    float far_plane = 1.0f;           // 412
    Vector3 up{0.0f, 1.0f, 0.0f};     // 416
    float unused0 = 0.0f;             // 428
    Vector3 extra;                    // 432
    float extra_w = 0.0f;             // 444
    OrvMath::Vector4 corner_rays[4];  // 448: top-left, top-right, bottom-right, bottom-left
};
static_assert(sizeof(CameraShaderBlock) == 512);
static_assert(offsetof(CameraShaderBlock, eye) == 384 && offsetof(CameraShaderBlock, near_plane) == 396);
static_assert(offsetof(CameraShaderBlock, look) == 400 && offsetof(CameraShaderBlock, far_plane) == 412);
static_assert(offsetof(CameraShaderBlock, up) == 416 && offsetof(CameraShaderBlock, extra) == 432);
static_assert(offsetof(CameraShaderBlock, corner_rays) == 448);

// The matrices a camera's block is made from, composed once.
struct CameraMatrices {
    Matrix view = Matrix::identity();
    Matrix inverse_view = Matrix::identity();
    Matrix projection = Matrix::identity();
    Matrix inverse_projection = Matrix::identity();
    Matrix view_projection = Matrix::identity();
    Matrix inverse_view_projection = Matrix::identity();
};

// Fills block for a camera at eye with this view and projection (row vectors)
// and returns the matrices it composed. look is what the shaders read as the
// camera's direction.
inline CameraMatrices fill_camera_block(CameraShaderBlock& block, const Matrix& view, const Matrix& projection,
                                        const Vector3& eye, const Vector3& look, const Vector3& up, float near_plane,
                                        float far_plane) {
    CameraMatrices m;
    m.view = view;
    m.inverse_view = OrvMath::inverse(view);
    m.projection = projection;
    m.inverse_projection = OrvMath::inverse(projection);
    m.view_projection = view * projection;
    m.inverse_view_projection = OrvMath::inverse(m.view_projection);
    block.view = OrvMath::transpose(m.view);
    block.inverse_view = OrvMath::transpose(m.inverse_view);
    block.projection = OrvMath::transpose(m.projection);
    block.inverse_projection = OrvMath::transpose(m.inverse_projection);
    block.view_projection = OrvMath::transpose(m.view_projection);
    block.inverse_view_projection = OrvMath::transpose(m.inverse_view_projection);
    block.eye = eye;
    block.near_plane = near_plane;
    block.look = look;
    block.far_plane = far_plane;
    block.up = up;
    static const Vector3 corners[4] = {
        {-1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, -1.0f, 1.0f}, {-1.0f, -1.0f, 1.0f}};
    for (int i = 0; i < 4; ++i)
        block.corner_rays[i] =
            OrvMath::Vector4(OrvMath::transform_coord(corners[i], m.inverse_view_projection) - eye, 1.0f);
    return m;
}

// A camera at eye looking along look (a unit direction), through projection
// with the given depth range: its matrices and its block, composed as the
// engine's camera composes them (view = look-at of eye, eye + look and up).
struct ViewProjection {
    Matrix view = Matrix::identity();
    Matrix projection = Matrix::identity();
    Matrix view_projection = Matrix::identity();
    CameraShaderBlock shader_block;
};

inline ViewProjection make_view_projection(const Vector3& eye, const Vector3& look, const Vector3& up,
                                           const Matrix& projection, float near_plane, float far_plane) {
    ViewProjection out;
    out.view = OrvMath::look_at_lh(eye, eye + look, up);
    out.projection = projection;
    out.view_projection =
        fill_camera_block(out.shader_block, out.view, projection, eye, look, up, near_plane, far_plane).view_projection;
    return out;
}

}  // namespace OrvRenderer
