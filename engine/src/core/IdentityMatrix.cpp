#include "core/IdentityMatrix.h"

namespace OrvEngine {

Matrix* shared_identity_matrix() {
    // Deliberately leaked: components of static pools may still point here
    // while the process ends.
    static Matrix* const identity = new Matrix(Matrix::identity());
    return identity;
}

const Vector3& shared_zero_vector() {
    static const Vector3 zero(0.0f, 0.0f, 0.0f);
    return zero;
}

}  // namespace OrvEngine
