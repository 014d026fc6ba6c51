/* main.c - the consumer: fills a control array and validates a pattern. */
#include <stdio.h>

#include <kel.h>

int main(void) {
    const int32_t col_start[] = {0, 2, 3};
    const int32_t row_index[] = {1, 0, 1}; /* column 0 out of order */
    double control[KEL_CONTROL_SIZE];
    int32_t status;
    kel_defaults(control);
    status = kel_valid(2, 2, col_start, row_index);
    printf("consumer: dense row %g, status %d\n", control[0], (int)status);
    return control[0] == 10.0 && status == KEL_STATUS_OK_BUT_JUMBLED ? 0 : 1;
}
