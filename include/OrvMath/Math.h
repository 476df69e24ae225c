// The engine's one math module: vectors, quaternions, matrices and geometric
// tests with the conventions of D3DX10 math (row vectors, left-handed frame,
// the published D3DX formulas), header-only so every library and program can
// use it without linking anything.
//
//   Vector.h   — Vector2/3/4, Quaternion; dot, cross, normalize (zero stays
//                zero), lerp, catmull_rom, quaternion multiply/slerp/...
//   Matrix.h   — Matrix; multiply, inverse, transpose, determinant, builders
//                (translation, scaling, rotations, look-at, projections),
//                decompose/transformation, transform / transform_coord /
//                transform_normal.
//   Geometry.h — Plane, Sphere, Ray, AxisAlignedBox, IntersectResult, ray
//                tests, rotation_between, rotate_axis, intersect_triangle,
//                plane functions.
#pragma once

#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"
