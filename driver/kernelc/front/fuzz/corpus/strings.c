char* s = "tab\there \"quoted\" \\ back\x41 \0 nul";
char c1 = '\'', c2 = '\\', c3 = ' ';
// line comment with "quote
int x = 1; /* spans
   lines */
int y = 2;
