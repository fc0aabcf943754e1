// Reads a STEP file with Open CASCADE 7.6 from Debian (an independent reader, tests only) and
// prints the name of every PRODUCT, one per line; with --solids, instead, one line of JSON with
// what its shape checker says of every solid of the file: {"solids":19,"invalid":1}. Exit status
// 2 when the file cannot be read, 3 when it transfers no shape.
//   occt_step_products [--solids] file.step
#include <BRepCheck_Analyzer.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Reader.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool solids = argc == 3 && std::strcmp(argv[1], "--solids") == 0;
  if (argc != 2 && !solids) {
    std::fprintf(stderr, "usage: occt_step_products [--solids] file.step\n");
    return 1;
  }
  const char* path = argv[argc - 1];
  Message::DefaultMessenger()->ChangePrinters().Clear();  // only the answer goes to standard output
  STEPControl_Reader reader;
  if (reader.ReadFile(path) != IFSelect_RetDone) {
    std::fprintf(stderr, "Open CASCADE cannot read %s\n", path);
    return 2;
  }
  const int roots = reader.TransferRoots();
  if (roots == 0 || reader.OneShape().IsNull()) {
    std::fprintf(stderr, "%s holds no shape Open CASCADE can transfer\n", path);
    return 3;
  }
  if (solids) {
    // Each placed solid on its own: a fault in one must not hide behind the others.
    int count = 0;
    int invalid = 0;
    for (TopExp_Explorer it(reader.OneShape(), TopAbs_SOLID); it.More(); it.Next()) {
      ++count;
      if (!BRepCheck_Analyzer(it.Current()).IsValid()) ++invalid;
    }
    std::printf("{\"solids\":%d,\"invalid\":%d}\n", count, invalid);
    return 0;
  }
  Handle(StepData_StepModel) model = reader.StepModel();
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
    if (!product.IsNull() && !product->Name().IsNull()) std::printf("%s\n", product->Name()->ToCString());
  }
  return 0;
}
