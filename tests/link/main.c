/* The converter has no entry point of its own; this one lets its objects be
   linked into a program, so every symbol they need must be found. */
int main(void)
{
    return 0;
}
