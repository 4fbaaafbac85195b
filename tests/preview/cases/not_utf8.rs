fn f() {}
// café in Latin-1
