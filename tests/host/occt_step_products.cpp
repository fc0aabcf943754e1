// Reads a STEP file with Open CASCADE 7.6 from Debian (an independent reader, tests only) and
// prints the name of every PRODUCT, one per line. Exit status 2 when the file cannot be read,
// 3 when it transfers no shape.
//   occt_step_products file.step
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Reader.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: occt_step_products file.step\n");
    return 1;
  }
  Message::DefaultMessenger()->ChangePrinters().Clear();  // only the names go to standard output
  STEPControl_Reader reader;
  if (reader.ReadFile(argv[1]) != IFSelect_RetDone) {
    std::fprintf(stderr, "Open CASCADE cannot read %s\n", argv[1]);
    return 2;
  }
  const int roots = reader.TransferRoots();
  if (roots == 0 || reader.OneShape().IsNull()) {
    std::fprintf(stderr, "%s holds no shape Open CASCADE can transfer\n", argv[1]);
    return 3;
  }
  Handle(StepData_StepModel) model = reader.StepModel();
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
    if (!product.IsNull() && !product->Name().IsNull()) std::printf("%s\n", product->Name()->ToCString());
  }
  return 0;
}
