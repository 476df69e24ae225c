// The OBJ loader through the real factory, file system and renderer (a
// headless device): small texts written for each case, and a file that
// Assimp's command-line tool exported.
#include "../support/CoreShaders.h"
#include "../support/ReportCapture.h"
#include "ResourceTestSupport.h"

#include "core/Holders.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_OBJ.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"

#include "OrvRenderer/MeshConnector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

using namespace ResourceTests;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, not an
// error.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The material library for most cases. G has the name a group can also have, and Evil names a
// texture outside the folder. That name is reported when the library is read, even if no face uses
// Evil, so tests that expect no report use another library.
const std::string kLibrary =
    "newmtl A\nmap_Kd a.png\nnewmtl B\nmap_Kd b.png\nmap_Ks b.png\nnewmtl G\nmap_Kd g.png\n"
    "newmtl Evil\nmap_Kd ../../etc/passwd\n";
// Five positions, three texture coordinates and two normals: index 6, 4 or 3 is the first one out
// of range in its list. Position 5 lies at (2,2,2), apart from the others, so a box that wrongly
// includes it is easy to notice.
const std::string kVertices =
    "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 2\nvt 0 0\nvt 1 0\nvt 0 1\n"
    "vn 0 0 1\nvn 0 1 0\n";

// Sets up the library, its textures and a factory whose OBJ loader finishes within get_resource(),
// so a test can look at the model at once.
class ObjLoaderTest : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        write("gfx/other/white.png", source_file("content/core/gfx/other/white.png"));
        // All three hold the same picture. Tests tell them apart by the texture object each key
        // gives, not by pixels.
        for (const char* name : {"models/a.png", "models/b.png", "models/g.png"})
            write(name, source_file("tests/image/fixtures/rgb.png"));
        write("models/lib.mtl", kLibrary);
        renderer = std::make_shared<OrvEngine::Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        factory->add_loader("png", false, std::make_shared<TextureLoader>(renderer));
        factory->add_loader("obj", false, std::make_shared<MeshModelLoader_OBJ>(renderer));
    }
    // This share of the renderer outlasts the base class's teardown, so whatever is destroyed
    // there can still use it.
    void TearDown() override {
        ResourceFactoryTest::TearDown();
        renderer.reset();
    }
    // Goes through the factory by path, so each text needs a path of its own; a path used before
    // could give back the earlier model. The result is null if the factory gives no MeshModel.
    MeshModel* load(const std::string& path, const std::string& text) {
        write(path, text);
        return dynamic_cast<MeshModel*>(factory->get_resource(path));
    }
    OrvRenderer::TextureConnector* texture_of(const std::string& key) {
        auto* texture = dynamic_cast<Texture*>(factory->get_resource(key));
        return texture ? texture->texture : nullptr;
    }
    // Each part: its index count and the key of its texture.
    std::vector<std::pair<std::uint32_t, std::string>> parts_of(MeshModel* model) {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (const Renderable& part : model->parts) {
            // Stays "?" when no candidate matches, so a part with an unexpected texture fails the
            // comparison visibly.
            std::string key = "?";
            for (const char* candidate : {"models/a.png", "models/b.png", "models/g.png", "gfx/other/white.png"})
                if (part.draw.texture0 == texture_of(candidate))
                    key = candidate;
            out.emplace_back(part.draw.index_count, key);
        }
        return out;
    }

    std::shared_ptr<OrvEngine::Renderer> renderer;
};

using Parts = std::vector<std::pair<std::uint32_t, std::string>>;

// Each row gives a text and the parts expected from it, as index counts with texture keys. Parts
// come in the byte order of their group names, not in file order: Zeta comes before alpha, because
// capitals have lower codes.
TEST_F(ObjLoaderTest, TheSubsetAsOneTable) {
    const std::string white = "gfx/other/white.png", a = "models/a.png", b = "models/b.png", g = "models/g.png";
    // A polygon of n corners becomes n - 2 triangles, so the row with a quad and a pentagon
    // expects 6 + 9 indices. In the row of negative indices -5 is position 1 of five, and -6 lies
    // before the list, so that face is dropped and 3 indices remain.
    struct Case {
        const char* what;
        std::string text;
        // In file order a second usemtl within group H comes last, yet its part is listed first:
        // it forms a group named B, which sorts before H. A group without faces still gives a
        // part, with 0 indices.
        Parts parts;
    } cases[] = {
        {"only default: its one part", kVertices + "f 1 2 3\n", {{3, white}}},
        {"two materials", kVertices + "usemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\nf 2 3 4\n", {{3, a}, {6, b}}},
        {"a group takes its material unless one has its name", kVertices + "g G\nusemtl A\nf 1 2 3\n", {{3, g}}},
        {"a group with a material", kVertices + "g H\nusemtl A\nf 1 2 3\n", {{3, a}}},
        {"a second usemtl starts a group", kVertices + "g H\nusemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\n", {{3, b}, {3, a}}},
        {"quads and longer faces", kVertices + "usemtl A\nf 1 2 3 4\nf 1 2 3 4 5\n", {{6 + 9, a}}},
        {"negative indices count back", kVertices + "usemtl A\nf -5/-3/-2 -4/-2/-1 -3/-1/-2\nf -6 -1 -2\n", {{3, a}}},
        {"tabs and blanks around corners", kVertices + "usemtl A\nf\t1 2  3 \t\nf 2 3 4     \n", {{6, a}}},
        {"byte order of names", kVertices + "g alpha\nf 1 2 3\ng Zeta\nf 1 2 3\nf 1 2 3\n", {{6, white}, {3, white}}},
        {"a group without faces", kVertices + "g empty\ng full\nf 1 2 3\n", {{0, white}, {3, white}}},
        {"last face without a line break", kVertices + "usemtl A\nf 1 2 3\nf 2 3 4", {{6, a}}},
        {"indices outside the lists",
         kVertices + "usemtl A\nf 0 1 2\nf 1 2 9\nf 1/4 2 3\nf 1//3 2 3\nf 1 2 3\n",
         {{3, a}}},
        {"a library name that leaves its folder", kVertices + "usemtl Evil\nf 1 2 3\n", {{3, white}}},
        {"crlf", "mtllib lib.mtl\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nusemtl A\r\nf 1 2 3\r\nf 3 2 1\r\n", {{6, a}}},
        // Nothing after the bad number is read: no position, no part.
        {"a number that cannot be read ends the reading", "v 1 x 3\nv 0 0 0\ng G\nf 1 1 1\n", {}},
        {"faces before the first usemtl", kVertices + "f 1 2 3\nusemtl A\nf 2 3 4\n", {{3, a}, {3, white}}},
        {"vertices after a usemtl",
         "mtllib lib.mtl\nusemtl A\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl B\nv 5 5 5\nf 4 1 2\n",
         {{3, a}, {3, b}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The running number gives each row a new path and so a freshly loaded model.
        MeshModel* model = load("models/case" + std::to_string(n++) + ".obj", c.text);
        ASSERT_NE(model, nullptr) << c.what;
        EXPECT_EQ(parts_of(model), c.parts) << c.what;
    }
}

// Every corner of every triangle becomes a vertex of its own, with nothing shared: 3 for the
// triangle and 6 for the quad's two triangles give 9 vertices and 9 indices.
TEST_F(ObjLoaderTest, CornersBecomeVerticesWithReversedWinding) {
    MeshModel* model = load("models/corners.obj", kVertices + "usemtl A\nf 1//2 2 3/3/1\nf 1 2 3 4\n");
    ASSERT_EQ(model->parts.size(), 1u);
    OrvRenderer::MeshConnector* mesh = model->parts[0].draw.mesh;
    ASSERT_EQ(mesh->get_vertex_count(), 9);
    ASSERT_EQ(mesh->get_count(), 9);
    const auto* indices = static_cast<const std::uint16_t*>(mesh->get_index_data());
    ASSERT_EQ(mesh->get_index_width(), 16);
    // The vertices stay in the order of the file; the winding is reversed in the indices, by
    // swapping the last two of each triangle.
    EXPECT_EQ(std::vector<std::uint16_t>(indices, indices + 6), (std::vector<std::uint16_t>{0, 2, 1, 3, 5, 4}));
    const float* t = mesh->get_texcoords();
    const float* nrm = mesh->get_normals();
    const float* p = mesh->get_positions();
    // A corner that names no texture coordinate or normal takes the first of that list.
    EXPECT_EQ(t[0], 0.0f);          // 1//2: texture coordinate 1
    EXPECT_EQ(nrm[1], 1.0f);        // normal 2
    EXPECT_EQ(nrm[3 + 2], 1.0f);    // a position alone: normal 1
    EXPECT_EQ(t[2 * 2 + 1], 1.0f);  // 3/3/1: texture coordinate 3 = (0, 1)
    // The quad's second triangle is corners 3, 4, 1.
    EXPECT_EQ(p[3 * 6 + 0], 0.0f);
    // Vertices 3 to 5 are the quad's corners 1, 2, 3, so vertex 6 is corner 3 at (0,1,0) and
    // vertex 7 is corner 4 at (1,1,0).
    EXPECT_EQ(p[3 * 6 + 1], 1.0f);
    EXPECT_EQ(p[3 * 7 + 0], 1.0f);
    EXPECT_EQ(p[3 * 7 + 1], 1.0f);
    // The file also lists (2,2,2), but no face uses it, so the box ends at 1: it is built from the
    // mesh's vertices, not from the file's positions.
    EXPECT_EQ(model->bounds.max.x, 1.0f);  // each group's mesh has its bounds
}

// Parts are made by group, not by material. Two groups with material B stay two parts with two
// meshes, while the texture is one object for both.
TEST_F(ObjLoaderTest, TwoGroupsOfOneMaterialShareItsTextureWithMeshesOfTheirOwn) {
    MeshModel* model = load("models/shared.obj", kVertices + "g one\nusemtl B\nf 1 2 3\ng two\nusemtl B\nf 2 3 4\n");
    ASSERT_EQ(model->parts.size(), 2u);
    EXPECT_EQ(model->parts[0].draw.texture0, model->parts[1].draw.texture0);
    EXPECT_EQ(model->parts[0].draw.texture0, texture_of("models/b.png"));
    EXPECT_NE(model->parts[0].draw.mesh, model->parts[1].draw.mesh);
    EXPECT_EQ(model->meshes.size(), 2u);
}

TEST_F(ObjLoaderTest, AFileThatAssimpExported) {
    // The model and its library go into one folder, and the texture beside them, since names in
    // the library are looked up there.
    for (const char* name : {"box.obj", "box.mtl"})
        write(std::string("exported/") + name, source_file(std::string("tests/resource/fixtures/") + name));
    write("exported/crate.png", source_file("tests/image/fixtures/rgb.png"));
    MeshModel* model = dynamic_cast<MeshModel*>(factory->get_resource("exported/box.obj"));
    ASSERT_NE(model, nullptr);
    ASSERT_GE(model->parts.size(), 1u);
    // Summed over the parts, so the check does not depend on how the exporter split the cube into
    // groups.
    std::uint32_t indices = 0;
    for (const Renderable& part : model->parts)
        indices += part.draw.index_count;
    EXPECT_EQ(indices, 36u);  // a cube: 12 triangles
    bool textured = false;
    for (const Renderable& part : model->parts)
        textured |= part.draw.texture0 == texture_of("exported/crate.png");
    EXPECT_TRUE(textured);
}

// The box Assimp's command-line tool reports for a file.
bool assimp_box(const std::string& file, Vector3& low, Vector3& high) {
    // The path stands in single quotes for the shell, so it must not contain one itself.
    FILE* out = popen(("assimp info '" + file + "' 2>/dev/null").c_str(), "r");
    if (!out)
        return false;
    int found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        // Counts a line only if all three numbers were read. Other lines leave the count as it is.
        found += std::sscanf(line, " Minimum point (%f %f %f)", &low.x, &low.y, &low.z) == 3;
        found += std::sscanf(line, " Maximum point (%f %f %f)", &high.x, &high.y, &high.z) == 3;
    }
    // pclose() stands first so that it runs whatever was found; the other way round, a missing
    // line would leave the process open. Success needs a clean exit and both corners of the box,
    // and on failure low and high may be partly filled.
    return pclose(out) == 0 && found == 2;
}

// Layouts other tools write: each object's vertices after its "o" or "g"
// and "usemtl" lines (indices still count over the whole file), faces
// before the only "usemtl", relative indices per object. Each model's box
// is the one Assimp gives for the same file, and every face is drawn.
TEST_F(ObjLoaderTest, FilesAsOtherToolsWriteThemHaveAssimpsBounds) {
    const std::string quad_z0 = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    const std::string quad_z10 = "v 0 0 10\nv 1 0 10\nv 1 1 10\nv 0 1 10\n";
    const struct {
        const char* what;
        std::string text;
        // A quad counts 6 and a triangle 3, so the relative-index row expects 6 + 3 = 9. A dropped
        // face lowers the sum even when the box stays the same.
        std::uint32_t indices;  // over all parts
    } cases[] = {
        {"two objects, each usemtl before its vertices",
         "mtllib clean.mtl\no A\nusemtl A\n" + quad_z0 + "f 1 2 3 4\no B\nusemtl B\n" + quad_z10 + "f 5 6 7 8\n", 12},
        {"two objects, each usemtl after its vertices (with normals and texture coordinates)",
         "# exported\nmtllib clean.mtl\no A\n" + quad_z0 +
             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nusemtl A\ns off\n" + "f 1/1/1 2/2/1 3/3/1 4/4/1\no B\n" +
             quad_z10 + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 -1\n" + "usemtl B\ns off\nf 5/5/2 8/8/2 7/7/2 6/6/2\n",
         12},
        {"a box of walls by groups, the same material twice",
         "g floor\nusemtl A\n" + quad_z0 + "f 1 2 3\nf 1 3 4\ng back\nusemtl B\nv 0 0 10\nv 1 0 10\nv 0 1 10\n" +
             "f 5 6 7\ng top\nusemtl A\nv 0 5 0\nv 1 5 0\nv 0 5 10\nf 8 9 10\n",
         12},
        {"relative indices per object",
         "o A\n" + quad_z0 + "usemtl A\nf -4 -3 -2 -1\no B\nv 3 0 -4\nv 4 0 -4\nv 4 2 -4\nusemtl B\nf -3 -2 -1\n", 9},
        {"a floor, then a trailing usemtl", "v -2 0 -2\nv 2 0 -2\nv 2 0 2\nv -2 0 2\nf 1 2 3 4\nusemtl white\n", 6},
    };
    // A library whose textures all lie in its folder. lib.mtl would print a refusal and break the
    // check below that nothing is reported.
    write("models/clean.mtl", "newmtl A\nmap_Kd a.png\nnewmtl B\nmap_Kd b.png\n");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "models/exported" + std::to_string(n++) + ".obj";
        // Created before the load, and anew for each row, so it holds what this file alone caused.
        OrvTestSupport::ReportCapture reports;
        MeshModel* model = load(path, c.text);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(reports.text(), "");
        std::uint32_t indices = 0;
        for (const Renderable& part : model->parts)
            indices += part.draw.index_count;
        EXPECT_EQ(indices, c.indices);
        Vector3 low, high;
        // Assimp reads the same file from disk, which is why the path is joined to the test's root
        // folder.
        ASSERT_TRUE(assimp_box(root + "/" + path, low, high));
        for (int k = 0; k < 3; ++k) {
            // Steps through x, y and z by address, which relies on the three floats lying next to
            // each other.
            EXPECT_NEAR((&model->bounds.min.x)[k], (&low.x)[k], 1e-5f) << k;
            EXPECT_NEAR((&model->bounds.max.x)[k], (&high.x)[k], 1e-5f) << k;
        }
    }
}

// The vertices of each part, corner by corner: position, texture coordinate, normal.
std::vector<std::vector<float>> corners_of(const MeshModel& model) {
    std::vector<std::vector<float>> out;
    for (const Renderable& part : model.parts) {
        std::vector<float> corners;
        OrvRenderer::MeshConnector* mesh = part.draw.mesh;
        for (int v = 0; v < mesh->get_vertex_count(); ++v) {
            corners.insert(corners.end(), mesh->get_positions() + 3 * v, mesh->get_positions() + 3 * v + 3);
            corners.insert(corners.end(), mesh->get_texcoords() + 2 * v, mesh->get_texcoords() + 2 * v + 2);
            corners.insert(corners.end(), mesh->get_normals() + 3 * v, mesh->get_normals() + 3 * v + 3);
        }
        out.push_back(corners);
    }
    return out;
}

// The signed area in the xy plane of each part's triangles, in drawing order.
std::vector<double> areas_of(const MeshModel& model) {
    std::vector<double> out;
    for (const Renderable& part : model.parts) {
        OrvRenderer::MeshConnector* mesh = part.draw.mesh;
        const float* p = mesh->get_positions();
        // Read as 16-bit values, so this suits meshes with that index width, as these small models
        // have.
        const auto* indices = static_cast<const std::uint16_t*>(mesh->get_index_data());
        double area = 0;
        for (int i = 0; i + 2 < mesh->get_count(); i += 3) {
            const float *a = p + 3 * indices[i], *b = p + 3 * indices[i + 1], *c = p + 3 * indices[i + 2];
            area += ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
        }
        out.push_back(area);
    }
    return out;
}

// A hexagon written by python3 as two faces of six corners, one by positive
// and one by negative indices, each corner with its own texture coordinate
// and normal, and a pentagon of five corners by negative position//normal
// indices; then the same model as Assimp's command-line tool re-exports it
// (its own numbering, positive indices). Both give the same corners, and the
// fans cover each polygon once.
TEST_F(ObjLoaderTest, FacesOfManyCornersFanAndNegativeIndicesCountBack) {
    // The normals are (i, 0, 1), not of unit length, so each differs from the others and a
    // mixed-up index changes a number. The first face starts with 1/6/3, and the second counts
    // back to the same six positions.
    write("models/hexagon.py",
          "import math, sys\n"
          "n = 6\n"
          "lines = ['# a hexagon of radius 1 about (3, 2)']\n"
          "for i in range(n):\n"
          "    a = 2 * math.pi * i / n\n"
          "    lines.append('v %.6f %.6f 0' % (3 + math.cos(a), 2 + math.sin(a)))\n"
          "lines += ['vt %.6f %.6f' % (i / 10, 1 - i / 10) for i in range(n)]\n"
          "lines += ['vn %d 0 1' % i for i in range(n)]\n"
          "lines.append('g hex')\n"
          "lines.append('f ' + ' '.join('%d/%d/%d' % (k + 1, n - k, (k + 2) % n + 1) for k in range(n)))\n"
          "lines.append('f ' + ' '.join('%d/%d/%d' % (k - n, -(k + 1), (k + 3) % n - n) for k in range(n)))\n"
          "lines.append('g pent')\n"
          "lines.append('f ' + ' '.join('%d//%d' % (k - n, k - n) for k in range(5)))\n"
          "open(sys.argv[1], 'w').write('\\n'.join(lines) + '\\n')\n");
    const std::string dir = root + "/models/";
    // Both programs must run and succeed, in this order, since the second reads what the first
    // wrote.
    ASSERT_EQ(std::system(("python3 '" + dir + "hexagon.py' '" + dir + "hexagon.obj'").c_str()), 0);
    ASSERT_EQ(
        std::system(("assimp export '" + dir + "hexagon.obj' '" + dir + "reexported.obj' > /dev/null 2>&1").c_str()),
        0);
    // The two OBJ files were written by other programs and not by write(), so the folder is
    // mounted again before the factory looks for them.
    mount();

    OrvTestSupport::ReportCapture reports;
    auto* written = dynamic_cast<MeshModel*>(factory->get_resource("models/hexagon.obj"));
    auto* reexported = dynamic_cast<MeshModel*>(factory->get_resource("models/reexported.obj"));
    ASSERT_NE(written, nullptr);
    ASSERT_NE(reexported, nullptr);
    // Two faces of six corners give 4 triangles each, so 24 indices; the pentagon gives 3
    // triangles, so 9.
    EXPECT_EQ(parts_of(written), (Parts{{8 * 3, "gfx/other/white.png"}, {3 * 3, "gfx/other/white.png"}}));
    // Looks for lines about the hexagon file alone; what is printed for the re-exported one is not
    // judged here.
    EXPECT_EQ(reports.text().find("OBJ model models/hexagon.obj"), std::string::npos) << reports.text();

    const auto ours = corners_of(*written), theirs = corners_of(*reexported);
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(theirs.size(), 2u);
    ASSERT_EQ(ours[0].size(), 8u * 3 * 8);  // 8 triangles, 8 numbers a corner
    // The pentagon's corners name no texture coordinate, so they take each
    // file's first: not compared.
    for (std::size_t part = 0; part < 2; ++part) {
        ASSERT_EQ(ours[part].size(), theirs[part].size()) << part;
        // For the pentagon the remainders 3 and 4, the texture coordinate, are skipped; its
        // positions and normals are compared like the rest.
        for (std::size_t i = 0; i < ours[part].size(); ++i)
            if (part == 0 || i % 8 < 3 || i % 8 > 4) {
                EXPECT_NEAR(ours[part][i], theirs[part][i], 1e-6f) << part << " " << i;
            }
    }
    // A corner keeps its own indices: the first corner of the first face is
    // position 1, texture coordinate 6, normal 3.
    EXPECT_FLOAT_EQ(ours[0][0], 4.f);
    EXPECT_FLOAT_EQ(ours[0][3], 0.5f);
    EXPECT_FLOAT_EQ(ours[0][5], 2.f);

    // Reversed winding: each fan covers its polygon once, clockwise.
    const double hexagon = 3 * std::sqrt(3.0) / 2, pentagon = 5 * std::sqrt(3.0) / 4;
    for (const MeshModel* model : {written, reexported}) {
        const auto areas = areas_of(*model);
        ASSERT_EQ(areas.size(), 2u);
        // Twice the hexagon, because both faces are in this part. The sign is negative because the
        // corners are listed counterclockwise and drawn in reverse.
        EXPECT_NEAR(areas[0], -2 * hexagon, 1e-4);
        EXPECT_NEAR(areas[1], -pentagon, 1e-4);
    }
}

// What the loader cannot take prints one line naming the file; a model
// still comes back.
TEST_F(ObjLoaderTest, EveryRefusalPrintsOneLineNamingTheFile) {
    // Drops the mtllib line, the first of kVertices. With it, each row would also print the
    // refusal of Evil's texture, which the last row alone is meant to show.
    const std::string plain = kVertices.substr(kVertices.find('\n') + 1);  // without the library
    const struct {
        const char* what;
        std::string text;
        // What follows the file's name. Bad syntax and bad range are counted apart: "f 1/2/3/4 2
        // 3" is a refused line, "f 1/4 2 3" a dropped triangle. The unreadable number prints just
        // its own line, because the face after it is no longer read.
        std::string line;
    } cases[] = {
        {"a face of two corners", plain + "f 1 2\nf 1 2 3\n",
         "1 face lines refused: fewer than three corners, or a corner that is no index"},
        {"a corner that is no index", plain + "f 1 x 3\nf 1/2/3/4 2 3\nf 1/ 2 3\n",
         "3 face lines refused: fewer than three corners, or a corner that is no index"},
        {"indices outside the lists", plain + "f 1 2 9\nf -9 1 2\nf 1/4 2 3\nf 1 2 3\n",
         "3 triangles dropped: a corner names a position, texture coordinate or normal the file does not have"},
        {"a number that cannot be read", "v 1 x 3\nf 1 1 1\n", "reading ended early: a number that cannot be read"},
        {"a library that is not there", "mtllib none.mtl\n" + plain + "f 1 2 3\n",
         "material library none.mtl cannot be opened"},
        {"a library outside the folder", "mtllib ../lib.mtl\n" + plain + "f 1 2 3\n",
         "material library ../lib.mtl refused: the name could leave its folder"},
        {"a texture outside the folder", kVertices + "f 1 2 3\n",
         "texture ../../etc/passwd refused: the name could leave its folder"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "models/refused" + std::to_string(n++) + ".obj";
        OrvTestSupport::ReportCapture reports;
        // A model comes back even when the text leaves nothing to draw, so a caller cannot take a
        // non-null result as proof of a complete file.
        EXPECT_NE(load(path, c.text), nullptr) << c.what;
        EXPECT_EQ(reports.text(), "OBJ model " + path + ": " + c.line + "\n") << c.what;
    }
}

}  // namespace
