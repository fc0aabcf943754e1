// Reads a STEP file with Open CASCADE 7.6 from Debian (an independent reader, tests only) and
// prints one line of JSON with what its shape checker says of every solid of the file:
//   {"solids":19,"invalid":1}
// Exit status 2 when the file cannot be read, 3 when it transfers no shape.
//   occt_step_check file.step
#include <BRepCheck_Analyzer.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Reader.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: occt_step_check file.step\n");
    return 1;
  }
  Message::DefaultMessenger()->ChangePrinters().Clear();  // only the answer goes to standard output
  STEPControl_Reader reader;
  if (reader.ReadFile(argv[1]) != IFSelect_RetDone) {
    std::fprintf(stderr, "Open CASCADE cannot read %s\n", argv[1]);
    return 2;
  }
  if (reader.TransferRoots() == 0 || reader.OneShape().IsNull()) {
    std::fprintf(stderr, "%s holds no shape Open CASCADE can transfer\n", argv[1]);
    return 3;
  }
  // Each placed solid on its own: a fault in one must not hide behind the others.
  int solids = 0;
  int invalid = 0;
  for (TopExp_Explorer it(reader.OneShape(), TopAbs_SOLID); it.More(); it.Next()) {
    ++solids;
    if (!BRepCheck_Analyzer(it.Current()).IsValid()) ++invalid;
  }
  std::printf("{\"solids\":%d,\"invalid\":%d}\n", solids, invalid);
  return 0;
}
