/*
 * Checks that mlog::QualifiedName reduces a compiler's pretty function signature to its scopes and
 * name, dropping return type, parameters, qualifiers and template bindings. A table of signatures
 * covers constructors, destructors, member and free operators, conversion operators,
 * function-local classes and lambdas in two spellings, all of which become "<lambda>". Null and
 * empty input give an empty name, and two probes feed the real __PRETTY_FUNCTION__ of a member and
 * of a lambda.
 */
#include "mlog/module_logger.h"

#include <gtest/gtest.h>

namespace mlog_test {
struct QualifiedNameProbe {
  // __PRETTY_FUNCTION__ holds the full signature of this function, including return type and
  // parameters.
  static std::wstring Member() { return mlog::QualifiedName(__PRETTY_FUNCTION__); }
  static std::wstring Lambda() {
    // Inside a lambda the signature is that of the lambda's call operator, which must come out as
    // Lambda::<lambda>.
    return [] { return mlog::QualifiedName(__PRETTY_FUNCTION__); }();
  }
};

} // namespace mlog_test

namespace {

// Pairs one signature with the name expected from it.
struct NameCase {
  const char* pretty;
  const wchar_t* qualified;
};

// The declaration itself names the case; brackets and semicolons would
// confuse the test lists of CTest.
void PrintTo(const NameCase& c, std::ostream* os) {
  // An empty signature would print nothing at all, so it is shown as "(empty)".
  if (*c.pretty == '\0')
    *os << "(empty)";
  // For example, "[with T = int]" prints as "(with T = int)".
  for (const char* p = c.pretty; *p; ++p)
    *os << (*p == '[' ? '(' : *p == ']' ? ')' : *p == ';' ? ',' : *p);
}

class QualifiedName : public testing::TestWithParam<NameCase> {};

TEST_P(QualifiedName, KeepsScopesAndNameOnly) {
  EXPECT_EQ(mlog::QualifiedName(GetParam().pretty), GetParam().qualified) << GetParam().pretty;
}

// "operator<" and "operator->" must not be cut at their angle characters, "operator
// std::vector<int>" keeps its whole type, and "<lambda(int)>" loses its parameters.
// "my_operator_table" shows that "operator" inside a longer name is left alone.
INSTANTIATE_TEST_SUITE_P(
    Declarations, QualifiedName,
    testing::Values(
        NameCase{"bool SendoraApp::OnInit()", L"SendoraApp::OnInit"},
        NameCase{"void AMX::Utilites::SaveString2File(const string&, const wstring&)",
                 L"AMX::Utilites::SaveString2File"},
        NameCase{"int main()", L"main"},
        NameCase{"SendoraApp::SendoraApp()", L"SendoraApp::SendoraApp"},
        NameCase{"SendoraApp::~SendoraApp()", L"SendoraApp::~SendoraApp"},
        NameCase{"virtual void CMainWindow::OnSend(wxCommandEvent&)", L"CMainWindow::OnSend"},
        NameCase{"static CSettings CSettings::Load(const std::string&)", L"CSettings::Load"},
        NameCase{"std::map<int, int> Store::Get() const", L"Store::Get"},
        NameCase{"const char* Foo::Name() const", L"Foo::Name"},
        NameCase{"const char *Foo::Name() const", L"Foo::Name"},
        NameCase{"std::function<void(int)> Foo::Make()", L"Foo::Make"},
        NameCase{"T Box<T>::get() const [with T = int]", L"Box<T>::get"},
        NameCase{"void Foo::Run(F) [with F = main()::<lambda()>]", L"Foo::Run"},
        NameCase{"bool Foo::operator<(const Foo&) const", L"Foo::operator<"},
        NameCase{"std::wostream& operator<<(std::wostream&, const Foo&)", L"operator<<"},
        NameCase{"bool Foo::operator->()", L"Foo::operator->"},
        NameCase{"void Foo::operator()(int)", L"Foo::operator()"},
        NameCase{"Foo::operator bool() const", L"Foo::operator bool"},
        NameCase{"Foo::operator std::vector<int>() const", L"Foo::operator std::vector<int>"},
        NameCase{"static void* Pool::operator new(std::size_t)", L"Pool::operator new"},
        NameCase{"SendoraApp::OnInit()::<lambda(int)>", L"SendoraApp::OnInit::<lambda>"},
        NameCase{"void Outer::Run()::Local::Go()", L"Outer::Run::Local::Go"},
        NameCase{"auto main()::(lambda at a.cpp:3:9)::operator()() const", L"main::<lambda>"},
        NameCase{"auto App::Run()::(anonymous class)::operator()(int) const",
                 L"App::Run::<lambda>"},
        NameCase{"void {anonymous}::Helper()", L"{anonymous}::Helper"},
        NameCase{"void (anonymous namespace)::Helper()", L"(anonymous namespace)::Helper"},
        NameCase{"void my_operator_table()", L"my_operator_table"}, NameCase{"", L""}));

TEST(QualifiedNameOfNull, IsEmpty) {
  // A null pointer gives an empty name, just as the empty string does.
  EXPECT_EQ(mlog::QualifiedName(nullptr), L"");
}

TEST(QualifiedNameFromCompiler, MemberAndLambda) {
  using mlog_test::QualifiedNameProbe;
  // The namespace and the class are scopes, so both stay in the name.
  EXPECT_EQ(QualifiedNameProbe::Member(), L"mlog_test::QualifiedNameProbe::Member");
  EXPECT_EQ(QualifiedNameProbe::Lambda(), L"mlog_test::QualifiedNameProbe::Lambda::<lambda>");
}

} // namespace
