#include "core/IdentityMatrix.h"

namespace OrvEngine {

Matrix* shared_identity_matrix() {
    // Deliberately leaked: components of static pools may still point here
    // while the process ends.
    static Matrix* const identity = new Matrix(Matrix::identity());
    return identity;
}

}  // namespace OrvEngine
