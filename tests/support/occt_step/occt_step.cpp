#include "occt_step.hpp"

#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Poly_Triangulation.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Curve.hxx>
#include <Geom_CartesianPoint.hxx>
#include <StepGeom_BSplineSurface.hxx>
#include <StepGeom_CartesianPoint.hxx>
#include <StepShape_EdgeCurve.hxx>
#include <StepShape_EdgeLoop.hxx>
#include <StepShape_FaceBound.hxx>
#include <StepShape_FaceSurface.hxx>
#include <StepShape_OrientedEdge.hxx>
#include <StepShape_VertexPoint.hxx>
#include <StepToGeom.hxx>
#include <StepData_GlobalFactors.hxx>
#include <StepData_StepModel.hxx>
#include <math.hxx>
#include <math_Vector.hxx>
#include <gp_Vec.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <gp_Pnt.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Message.hxx>
#include <Message_Gravity.hxx>
#include <Message_Messenger.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <STEPControl_Reader.hxx>
#include <TCollection_AsciiString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>

namespace occt_step {
namespace {

std::string label_name(const TDF_Label& label) {
  Handle(TDataStd_Name) name;
  if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return {};
  const TCollection_AsciiString utf8(name->Get());  // UTF-8 of the extended string
  return utf8.ToCString();
}

// The components as STEP writes them: Open CASCADE keeps colours linear and takes STEP's as sRGB.
Rgb rgb(const Quantity_Color& c) {
  Standard_Real r = 0, g = 0, b = 0;
  c.Values(r, g, b, Quantity_TOC_sRGB);
  return {r, g, b};
}

// Adaptive integration where exact: the fixed Gauss order of the plain call is off by 1e-4
// relative on rational B-spline faces.
double volume_of(const TopoDS_Shape& shape, Integrals integrals) {
  GProp_GProps props;
  if (integrals == Integrals::exact) {
    BRepGProp::VolumeProperties(shape, props, 1e-9, Standard_True);
  } else {
    BRepGProp::VolumeProperties(shape, props, Standard_True);
  }
  return props.Mass();
}

std::array<double, 6> box_of(const TopoDS_Shape& shape, Bounds bounds = Bounds::tight) {
  std::array<double, 6> out{};
  Bnd_Box box;
  if (bounds == Bounds::tight) {
    BRepBndLib::AddOptimal(shape, box, false, false);
  } else {
    BRepBndLib::Add(shape, box, false);
  }
  if (!box.IsVoid()) box.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
  return out;
}

// The largest tolerance of an edge or vertex: what the reader had to grant where curves, surfaces
// and vertices do not meet.
double max_tolerance(const TopoDS_Shape& shape) {
  double worst = 0;
  TopTools_IndexedMapOfShape map;
  TopExp::MapShapes(shape, TopAbs_EDGE, map);
  for (int i = 1; i <= map.Extent(); ++i) worst = std::max(worst, BRep_Tool::Tolerance(TopoDS::Edge(map(i))));
  map.Clear();
  TopExp::MapShapes(shape, TopAbs_VERTEX, map);
  for (int i = 1; i <= map.Extent(); ++i) worst = std::max(worst, BRep_Tool::Tolerance(TopoDS::Vertex(map(i))));
  return worst;
}

int count(const TopoDS_Shape& shape, TopAbs_ShapeEnum kind) {
  TopTools_IndexedMapOfShape map;
  TopExp::MapShapes(shape, kind, map);
  return map.Extent();
}

// The number of entities with a failed check; the first failure's text goes to `first`.
int failures(const Interface_CheckIterator& checks, std::string& first) {
  int n = 0;
  for (checks.Start(); checks.More(); checks.Next()) {
    const Handle(Interface_Check)& check = checks.Value();
    if (!check->HasFailed()) continue;
    ++n;
    if (first.empty() && check->NbFails() > 0) first = check->CFail(1);
  }
  return n;
}

std::optional<Rgb> colour(const Handle(XCAFDoc_ColorTool)& tool, const TDF_Label& label) {
  Quantity_Color c;
  if (!tool->GetColor(label, XCAFDoc_ColorSurf, c) && !tool->GetColor(label, XCAFDoc_ColorGen, c)) {
    return std::nullopt;
  }
  return rgb(c);
}

std::optional<Rgb> colour(const Handle(XCAFDoc_ColorTool)& tool, const TopoDS_Shape& shape) {
  Quantity_Color c;
  if (!tool->GetColor(shape, XCAFDoc_ColorSurf, c) && !tool->GetColor(shape, XCAFDoc_ColorGen, c)) {
    return std::nullopt;
  }
  return rgb(c);
}

void quiet_messages() {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // Open CASCADE's progress lines would drown the test output; keep its failures.
    for (auto& printer : Message::DefaultMessenger()->ChangePrinters()) printer->SetTraceLevel(Message_Fail);
  });
}

// A new XCAF document, and `text` read into `reader` with names and colours on; the failure's
// text when Open CASCADE cannot read it.
std::optional<std::string> start_reading(STEPCAFControl_Reader& reader, Handle(TDocStd_Document)& doc,
                                         std::string_view text) {
  quiet_messages();
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  reader.SetColorMode(true);
  reader.SetNameMode(true);
  std::istringstream stream{std::string(text)};
  if (reader.ChangeReader().ReadStream("model.step", stream) == IFSelect_RetDone) return std::nullopt;
  return "Open CASCADE could not read the text";
}

TopoDS_Compound compound_of(const TDF_LabelSequence& labels) {
  TopoDS_Compound whole;
  BRep_Builder builder;
  builder.MakeCompound(whole);
  for (const TDF_Label& label : labels) builder.Add(whole, XCAFDoc_ShapeTool::GetShape(label));
  return whole;
}

// A text read and transferred into a new XCAF document, with its free shapes.
struct Transferred {
  Handle(TDocStd_Document) doc;
  TDF_LabelSequence free;
};

// False with `failure` set when Open CASCADE cannot read or transfer the text; `loaded` tells
// whether it was read.
bool transfer(std::string_view text, Transferred& into, bool& loaded, std::string& failure) {
  STEPCAFControl_Reader reader;
  if (auto failed = start_reading(reader, into.doc, text)) {
    failure = *failed;
    return false;
  }
  loaded = true;
  if (!reader.Transfer(into.doc)) {
    failure = "Open CASCADE could not transfer the file";
    return false;
  }
  XCAFDoc_DocumentTool::ShapeTool(into.doc->Main())->GetFreeShapes(into.free);
  return true;
}

// Each part's own volume, by its label.
using PartVolumes = std::vector<std::pair<TDF_Label, double>>;

// The label of the shape `label` stands for: a reference gives the shape it refers to, and its
// own placement joins `location`.
TDF_Label referred_shape(const TDF_Label& label, TopLoc_Location& location) {
  TDF_Label referred = label;
  if (XCAFDoc_ShapeTool::IsReference(label)) {
    XCAFDoc_ShapeTool::GetReferredShape(label, referred);
    location = location * XCAFDoc_ShapeTool::GetLocation(label);
  }
  return referred;
}

// The volume of the shape at `label` placed at `location`: a part placed where it stands counts
// its own volume, already measured, since the integrals are the costliest part of a reading.
double placed_volume(const TDF_Label& label, TopLoc_Location location, const PartVolumes& volumes,
                     Integrals integrals) {
  const TDF_Label referred = referred_shape(label, location);
  if (XCAFDoc_ShapeTool::IsAssembly(referred)) {
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents(referred, components);
    double sum = 0;
    for (const TDF_Label& component : components) sum += placed_volume(component, location, volumes, integrals);
    return sum;
  }
  if (location.IsIdentity()) {
    for (const auto& [part, volume] : volumes) {
      if (part == referred) return volume;
    }
  }
  return volume_of(XCAFDoc_ShapeTool::GetShape(referred).Moved(location), integrals);
}

void walk_instances(const TDF_Label& label, TopLoc_Location location, std::vector<std::string>& path,
                    std::vector<Instance>& out) {
  const TDF_Label referred = referred_shape(label, location);
  if (XCAFDoc_ShapeTool::IsAssembly(referred)) {
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents(referred, components);
    for (const TDF_Label& component : components) {
      path.push_back(label_name(component));
      walk_instances(component, location, path, out);
      path.pop_back();
    }
    return;
  }
  out.push_back({path, label_name(referred), box_of(XCAFDoc_ShapeTool::GetShape(referred).Moved(location))});
}

}  // namespace

Instances placed_instances(std::string_view text) {
  Instances out;
  Transferred file;
  if (!transfer(text, file, out.loaded, out.failure)) return out;
  std::vector<std::string> path;
  for (const TDF_Label& root : file.free) walk_instances(root, TopLoc_Location(), path, out.instances);
  return out;
}

Outline read_outline(std::string_view text, Bounds bounds) {
  Outline out;
  Transferred file;
  if (!transfer(text, file, out.loaded, out.failure)) return out;
  for (const TDF_Label& label : file.free) out.root_names.push_back(label_name(label));
  out.box = box_of(compound_of(file.free), bounds);
  return out;
}

Readback read_step(std::string_view text, Integrals integrals) {
  Readback out;
  Handle(TDocStd_Document) doc;
  STEPCAFControl_Reader reader;
  if (auto failure = start_reading(reader, doc, text)) {
    out.failure = *failure;
    return out;
  }
  out.loaded = true;
  const Handle(XSControl_WorkSession)& session = reader.ChangeReader().WS();
  out.load_fails = failures(session->ModelCheckList(), out.failure);
  if (!reader.Transfer(doc)) {
    if (out.failure.empty()) out.failure = "Open CASCADE could not transfer the file";
    return out;
  }
  out.transfer_fails = failures(session->TransferReader()->TransientProcess()->CheckList(true), out.failure);

  const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
  TDF_LabelSequence free;
  shapes->GetFreeShapes(free);
  out.roots = free.Length();
  const TopoDS_Compound whole = compound_of(free);

  out.solids = count(whole, TopAbs_SOLID);
  out.shells = count(whole, TopAbs_SHELL);
  out.faces = count(whole, TopAbs_FACE);
  out.edges = count(whole, TopAbs_EDGE);
  out.vertices = count(whole, TopAbs_VERTEX);
  // Open CASCADE throws from its property integrals on some faces; the test that reads the text
  // says which body failed.
  std::string measuring = "the validity of the whole";
  try {
    out.valid = BRepCheck_Analyzer(whole).IsValid();
    out.max_tolerance = max_tolerance(whole);

    TDF_LabelSequence all;
    shapes->GetShapes(all);
    PartVolumes volumes;
    for (const TDF_Label& label : all) {
      if (XCAFDoc_ShapeTool::IsAssembly(label)) {
        out.assembly_names.push_back(label_name(label));
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        for (const TDF_Label& component : components) out.component_names.push_back(label_name(component));
        continue;
      }
      const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
      Part part;
      part.name = label_name(label);
      measuring = "part '" + part.name + "'";
      part.solids = count(shape, TopAbs_SOLID);
      part.shells = count(shape, TopAbs_SHELL);
      // The whole holds every part, so a valid whole has valid parts.
      part.valid = out.valid || BRepCheck_Analyzer(shape).IsValid();
      part.max_tolerance = max_tolerance(shape);
      part.volume = volume_of(shape, integrals);
      volumes.emplace_back(label, part.volume);
      part.box = box_of(shape);
      part.colour = colour(colours, label);
      TopTools_IndexedMapOfShape map;
      for (TopAbs_ShapeEnum kind : {TopAbs_SOLID, TopAbs_SHELL}) {
        if (part.colour) break;
        map.Clear();
        TopExp::MapShapes(shape, kind, map);
        for (int i = 1; i <= map.Extent() && !part.colour; ++i) part.colour = colour(colours, map(i));
      }
      map.Clear();
      TopExp::MapShapes(shape, TopAbs_FACE, map);
      part.faces = map.Extent();
      for (int i = 1; i <= map.Extent(); ++i) {
        if (auto c = colour(colours, map(i))) part.face_colours.emplace_back(i - 1, *c);
      }
      out.parts.push_back(std::move(part));
    }

    measuring = "the volume of the whole";
    for (const TDF_Label& root : free) out.volume += placed_volume(root, TopLoc_Location(), volumes, integrals);
    if (integrals == Integrals::exact) {
      measuring = "the area of the whole";
      GProp_GProps area;
      BRepGProp::SurfaceProperties(whole, area, 1e-9, Standard_True);
      out.area = area.Mass();
    }
    out.box = box_of(whole);
    out.measured = true;
  } catch (const Standard_Failure& failure) {
    out.failure = "Open CASCADE failed measuring " + measuring + ": " + failure.DynamicType()->Name() + " " +
                  failure.GetMessageString();
  }
  return out;
}

std::vector<std::array<double, 3>> rational_face_points(std::string_view text, int n) {
  std::vector<std::array<double, 3>> out;
  STEPControl_Reader reader;
  std::istringstream stream{std::string(text)};
  if (reader.ReadStream("model.step", stream) != IFSelect_RetDone) return out;
  reader.TransferRoots();
  const TopoDS_Shape shape = reader.OneShape();
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(shape, TopAbs_FACE, faces);
  for (int i = 1; i <= faces.Extent(); ++i) {
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
    if (const auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface); !trimmed.IsNull()) {
      surface = trimmed->BasisSurface();
    }
    const Handle(Geom_BSplineSurface) bspline = Handle(Geom_BSplineSurface)::DownCast(surface);
    if (bspline.IsNull() || !(bspline->IsURational() || bspline->IsVRational())) continue;
    Standard_Real u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) {
        const gp_Pnt p = surface->Value(u0 + (u1 - u0) * (a + 0.5) / n, v0 + (v1 - v0) * (b + 0.5) / n);
        out.push_back({p.X(), p.Y(), p.Z()});
      }
    }
  }
  return out;
}

namespace {

// Each face's area and volume share by its triangles, as signed tetrahedra from the origin; NaN
// where a face has no triangulation, counted in `unmeshed`.
void read_meshed_faces(const TopoDS_Shape& solid, std::vector<FaceReading>& faces, int& unmeshed, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  BRepMesh_IncrementalMesh mesh(solid, 0.001, Standard_True, 0.1);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (TopExp_Explorer f(solid, TopAbs_FACE); f.More(); f.Next()) {
    const TopoDS_Face& face = TopoDS::Face(f.Current());
    FaceReading reading;
    // The default integral as a solid's volume sums it: Gauss points per edge of the face's domain,
    // here from the origin, where BRepGProp::VolumeProperties would take the face's own centre.
    GProp_GProps area;
    BRepGProp::SurfaceProperties(face, area);
    reading.area_integral = area.Mass();
    BRepGProp_Face surface(face);
    BRepGProp_Domain domain(face);
    reading.volume_integral = BRepGProp_Vinert(surface, domain, gp::Origin()).Mass();
    TopLoc_Location location;
    const Handle(Poly_Triangulation) triangles = BRep_Tool::Triangulation(face, location);
    if (triangles.IsNull()) {
      ++unmeshed;
      reading.area_meshed = reading.volume_meshed = std::nan("");
      faces.push_back(reading);
      continue;
    }
    const gp_Trsf placement = location.Transformation();
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= triangles->NbTriangles(); ++i) {
      int a = 0, b = 0, c = 0;
      triangles->Triangle(i).Get(a, b, c);
      if (reversed) std::swap(b, c);
      const gp_XYZ p = triangles->Node(a).Transformed(placement).XYZ();
      const gp_XYZ q = triangles->Node(b).Transformed(placement).XYZ();
      const gp_XYZ r = triangles->Node(c).Transformed(placement).XYZ();
      reading.volume_meshed += p.Dot(q.Crossed(r)) / 6;
      reading.area_meshed += (q - p).Crossed(r - p).Modulus() / 2;
    }
    faces.push_back(reading);
  }
}

}  // namespace

// An edge's bend between the points of the 61-point Gauss rule over its range (VolumeReadings),
// its velocity sampled 16 times between each two; 0 for an edge without a curve.
double edge_bend(const TopoDS_Edge& edge) {
  constexpr int kPoints = 61, kSteps = 16;
  double first = 0, last = 0;
  const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
  if (curve.IsNull() || !(last > first)) return 0;
  math_Vector nodes(1, kPoints);
  math::GaussPoints(kPoints, nodes);
  std::vector<double> at{first, last};
  for (int i = 1; i <= kPoints; ++i) at.push_back(first + (last - first) * (nodes(i) + 1) / 2);
  std::sort(at.begin(), at.end());
  std::vector<double> changes;  // between each two neighbouring points
  double length = 0;
  gp_Pnt point;
  gp_Vec before;
  curve->D1(first, point, before);
  for (std::size_t k = 0; k + 1 < at.size(); ++k) {
    double change = 0;
    for (int j = 1; j <= kSteps; ++j) {
      const double t = at[k] + (at[k + 1] - at[k]) * j / kSteps;
      gp_Vec velocity;
      curve->D1(t, point, velocity);
      change += (velocity - before).Magnitude();
      length += 0.5 * (velocity.Magnitude() + before.Magnitude()) * (at[k + 1] - at[k]) / kSteps;
      before = velocity;
    }
    changes.push_back(change);
  }
  if (!(length > 0)) return 0;
  return *std::max_element(changes.begin(), changes.end()) / (length / (last - first));
}

VolumeReadings volume_readings(std::string_view text) {
  VolumeReadings out;
  STEPControl_Reader reader;
  std::istringstream stream{std::string(text)};
  if (reader.ReadStream("model.step", stream) != IFSelect_RetDone) {
    out.failure = "not read as STEP";
    return out;
  }
  reader.TransferRoots();
  const TopoDS_Shape shape = reader.OneShape();
  out.loaded = true;
  out.valid = true;
  for (TopExp_Explorer s(shape, TopAbs_SOLID); s.More(); s.Next()) {
    ++out.solids;
    out.valid = out.valid && BRepCheck_Analyzer(s.Current()).IsValid();
    GProp_GProps props;
    BRepGProp::VolumeProperties(s.Current(), props, Standard_True);
    out.integral += props.Mass();
    const std::size_t first = out.face_readings.size();
    read_meshed_faces(s.Current(), out.face_readings, out.unmeshed_faces, out.mesh_seconds);
    for (std::size_t f = first; f < out.face_readings.size(); ++f) out.meshed += out.face_readings[f].volume_meshed;
  }
  TopTools_IndexedMapOfShape faces, edges;
  TopExp::MapShapes(shape, TopAbs_FACE, faces);
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  out.faces = faces.Extent();
  out.edges = edges.Extent();
  for (int i = 1; i <= edges.Extent(); ++i) out.edge_bends.push_back(edge_bend(TopoDS::Edge(edges(i))));
  if (out.solids == 0) {
    out.valid = false;
    out.failure = "no solid";
  }
  return out;
}

namespace {

std::optional<gp_Pnt> vertex_point(const Handle(StepShape_Vertex)& vertex) {
  const auto point = Handle(StepShape_VertexPoint)::DownCast(vertex);
  if (point.IsNull()) return std::nullopt;
  const auto cartesian = Handle(StepGeom_CartesianPoint)::DownCast(point->VertexGeometry());
  if (cartesian.IsNull()) return std::nullopt;
  const Handle(Geom_CartesianPoint) made = StepToGeom::MakeCartesianPoint(cartesian);
  if (made.IsNull()) return std::nullopt;
  return made->Pnt();
}

// A loop's vertices and points along it in order: each edge sampled from its start to its end as
// the loop runs (a closed edge over its curve's whole domain). None when a piece cannot be read.
struct LoopPoints {
  std::vector<gp_Pnt> vertices, samples;
};
std::optional<LoopPoints> loop_points(const Handle(StepShape_EdgeLoop)& loop) {
  constexpr int kSamples = 12;
  LoopPoints out;
  for (int i = 1; i <= loop->NbEdgeList(); ++i) {
    const Handle(StepShape_OrientedEdge) oriented = loop->EdgeListValue(i);
    const auto edge = Handle(StepShape_EdgeCurve)::DownCast(oriented->EdgeElement());
    if (edge.IsNull()) return std::nullopt;
    const auto start = vertex_point(edge->EdgeStart()), end = vertex_point(edge->EdgeEnd());
    const Handle(Geom_Curve) curve = StepToGeom::MakeCurve(edge->EdgeGeometry());
    if (!start || !end || curve.IsNull()) return std::nullopt;
    const bool forward = oriented->Orientation() == (edge->SameSense() == Standard_True);
    out.vertices.push_back(oriented->Orientation() ? *start : *end);
    double t0 = curve->FirstParameter(), t1 = curve->LastParameter();
    if (edge->EdgeStart() != edge->EdgeEnd()) {
      const gp_Pnt& first = edge->SameSense() ? *start : *end;
      const gp_Pnt& last = edge->SameSense() ? *end : *start;
      GeomAPI_ProjectPointOnCurve a(first, curve), b(last, curve);
      if (a.NbPoints() == 0 || b.NbPoints() == 0) return std::nullopt;
      t0 = a.LowerDistanceParameter();
      t1 = b.LowerDistanceParameter();
      if (curve->IsPeriodic() && t1 < t0) t1 += curve->Period();
    }
    std::vector<gp_Pnt> along;
    for (int k = 0; k <= kSamples; ++k) along.push_back(curve->Value(t0 + (t1 - t0) * k / kSamples));
    if (!forward) std::reverse(along.begin(), along.end());
    out.samples.insert(out.samples.end(), along.begin(), along.end());
  }
  return out;
}

}  // namespace

std::vector<ClosedFaceSeam> closed_face_seams(std::string_view text) {
  std::vector<ClosedFaceSeam> out;
  STEPControl_Reader reader;
  std::istringstream stream{std::string(text)};
  if (reader.ReadStream("model.step", stream) != IFSelect_RetDone) return out;
  // The geometry is translated in the file's own length unit: a reading's transfer leaves its
  // file's scale behind for the next translation.
  StepData_GlobalFactors::Intance().InitializeFactors(1, 1, 1);
  const Handle(StepData_StepModel) model = reader.StepModel();
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const auto face = Handle(StepShape_FaceSurface)::DownCast(model->Value(i));
    if (face.IsNull()) continue;
    const auto written = Handle(StepGeom_BSplineSurface)::DownCast(face->FaceGeometry());
    if (written.IsNull()) continue;
    const Handle(Geom_BSplineSurface) surface = StepToGeom::MakeBSplineSurface(written);
    if (surface.IsNull() || surface->IsUClosed() == surface->IsVClosed()) continue;
    const bool along_u = surface->IsUClosed();
    Standard_Real u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    surface->Bounds(u0, u1, v0, v1);
    const double start = along_u ? u0 : v0, period = along_u ? u1 - u0 : v1 - v0;
    // A point's foot on the surface, and how far the foot lies along the closed direction from
    // the surface's line across it at `at` (or at `at` a period on): the foot moved to the line.
    ShapeAnalysis_Surface analysis(surface);
    const auto foot = [&](const gp_Pnt& p) { return analysis.ValueOfUV(p, 1e-9); };
    const auto closed_parameter = [&](const gp_Pnt& p) { return along_u ? foot(p).X() : foot(p).Y(); };
    const auto miss = [&](const gp_Pnt& p, double at) {
      const gp_Pnt2d uv = foot(p);
      const gp_Pnt on = surface->Value(uv.X(), uv.Y());
      double nearest = INFINITY;
      for (const double line : {at, at + period, at - period}) {
        const gp_Pnt moved = along_u ? surface->Value(std::clamp(line, u0, u1), uv.Y())
                                     : surface->Value(uv.X(), std::clamp(line, v0, v1));
        nearest = std::min(nearest, on.Distance(moved));
      }
      return nearest;
    };
    std::vector<std::vector<gp_Pnt>> round;
    bool readable = true;
    for (int b = 1; b <= face->NbBounds(); ++b) {
      const auto loop = Handle(StepShape_EdgeLoop)::DownCast(face->BoundsValue(b)->Bound());
      const auto points = loop.IsNull() ? std::nullopt : loop_points(loop);
      if (!points || points->samples.empty()) {
        readable = false;
        break;
      }
      // Each sample's foot searched from the last one's.
      double turned = 0;
      gp_Pnt2d uv = foot(points->samples.front());
      for (const gp_Pnt& p : points->samples) {
        const gp_Pnt2d next = analysis.NextValueOfUV(uv, p, 1e-9);
        turned += std::remainder(along_u ? next.X() - uv.X() : next.Y() - uv.Y(), period);
        uv = next;
      }
      if (std::fabs(turned) > period / 2) round.push_back(points->vertices);
    }
    if (!readable || round.empty()) continue;
    ClosedFaceSeam seam;
    seam.round_loops = static_cast<int>(round.size());
    for (const auto& vertices : round) {
      double nearest = INFINITY;
      for (const gp_Pnt& p : vertices) nearest = std::min(nearest, miss(p, start));
      seam.seam_miss = std::max(seam.seam_miss, nearest);
    }
    seam.line_miss = INFINITY;
    for (const gp_Pnt& through : round.front()) {
      const double at = closed_parameter(through);
      double worst = 0;
      for (std::size_t k = 1; k < round.size(); ++k) {
        double nearest = INFINITY;
        for (const gp_Pnt& p : round[k]) nearest = std::min(nearest, miss(p, at));
        worst = std::max(worst, nearest);
      }
      seam.line_miss = std::min(seam.line_miss, worst);
    }
    out.push_back(seam);
  }
  return out;
}

}  // namespace occt_step

// Open CASCADE's data exchange keeps registries in static storage and geometry behind handles that it
// never frees; the leak checker of the sanitizer builds leaves its libraries (libTK*) out of every
// test that uses this oracle.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libTK\n";
}
